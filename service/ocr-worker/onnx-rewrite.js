'use strict';
// An exact rewrite of the PP-OCRv4 ONNX graphs as exported by paddle2onnx,
// done once when the worker loads them. It computes the same function (only
// float rounding differs, ~1e-6) with far fewer passes over the activations:
//
//  1. Conv → Mul(a) → Add(b), a and b scalars (PPLCNetV3's "learnable affine
//     block" after a convolution): a and b are folded into the convolution's
//     weights and bias (W·a, B·a + b).
//  2. x → Add(3) → Clip(0, 6) → Mul(x, ·) → Div(6) (hardswish spelt out):
//     HardSigmoid(x; 1/6, 1/2) → Mul(x, ·), which ONNX Runtime fuses.
//  3. x → Mul(c) → Add(d) → Conv 1×1 without padding: folded into the
//     convolution (W·c, B + d·ΣW), which is exact for a 1×1 kernel with no
//     padding (not for padded kernels, which are left alone).
//
// On the stock models these cut recognition CPU time by about a third and
// detection by about a quarter. Anything not matching a pattern exactly is
// left as it was. The ONNX file is protobuf: the few messages involved
// (ModelProto, GraphProto, NodeProto, AttributeProto, TensorProto) are read
// and written here; every field not touched is copied byte for byte.

// ----------------------------------------------------------- protobuf wire

function readVarint(buf, pos) {
  let value = 0;
  let scale = 1;
  for (;;) {
    if (pos >= buf.length) throw new Error('truncated varint');
    const b = buf[pos++];
    value += (b & 0x7f) * scale;
    if (b < 0x80) return { value, pos };
    scale *= 128;
    if (scale > 2 ** 70) throw new Error('varint too long');
  }
}

function writeVarint(n) {
  const out = [];
  let v = n;
  while (v >= 0x80) {
    out.push((v % 128) | 0x80);
    v = Math.floor(v / 128);
  }
  out.push(v);
  return Buffer.from(out);
}

// Fields of one message: { no, wt, raw (the whole field), data (payload of a
// length-delimited field), num (a varint's value) }.
function parseMessage(buf) {
  const fields = [];
  let pos = 0;
  while (pos < buf.length) {
    const start = pos;
    const tag = readVarint(buf, pos);
    pos = tag.pos;
    const no = Math.floor(tag.value / 8);
    const wt = tag.value % 8;
    const f = { no, wt };
    if (wt === 0) {
      const v = readVarint(buf, pos);
      f.num = v.value;
      pos = v.pos;
    } else if (wt === 1) {
      pos += 8;
    } else if (wt === 2) {
      const len = readVarint(buf, pos);
      pos = len.pos;
      if (pos + len.value > buf.length) throw new Error('truncated field');
      f.data = buf.subarray(pos, pos + len.value);
      pos += len.value;
    } else if (wt === 5) {
      pos += 4;
    } else {
      throw new Error('unsupported wire type ' + wt);
    }
    if (pos > buf.length) throw new Error('truncated field');
    f.raw = buf.subarray(start, pos);
    fields.push(f);
  }
  return fields;
}

// Built fields keep their bytes as a list of parts, joined once at the end,
// so that the big tensors are copied once.
function partsOf(f) {
  return f.parts || [f.raw];
}

function sizeOf(f) {
  return f.parts ? f.size : f.raw.length;
}

function encodeParts(fields) {
  const parts = [];
  let size = 0;
  for (const f of fields) {
    for (const p of partsOf(f)) parts.push(p);
    size += sizeOf(f);
  }
  return { parts, size };
}

function lenFieldParts(no, parts, size) {
  const head = Buffer.concat([writeVarint(no * 8 + 2), writeVarint(size)]);
  return { no, wt: 2, parts: [head].concat(parts), size: head.length + size };
}

function lenField(no, data) {
  const f = lenFieldParts(no, [data], data.length);
  f.data = data;
  return f;
}

function lenMessage(no, fields) {
  const e = encodeParts(fields);
  return lenFieldParts(no, e.parts, e.size);
}

function varintField(no, n) {
  return { no, wt: 0, num: n, raw: Buffer.concat([writeVarint(no * 8), writeVarint(n)]) };
}

function floatField(no, x) {
  const b = Buffer.alloc(4);
  b.writeFloatLE(x, 0);
  return { no, wt: 5, raw: Buffer.concat([writeVarint(no * 8 + 5), b]) };
}

function encode(fields) {
  const e = encodeParts(fields);
  return Buffer.concat(e.parts, e.size);
}

const str = (f) => f.data.toString('utf8');

// --------------------------------------------------------------- tensors

const FLOAT = 1;
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

// A float tensor's values, or null when it is not a plain float tensor.
function tensorValues(fields) {
  let type = 0;
  let raw = null;
  const floats = [];
  for (const f of fields) {
    if (f.no === 2 && f.wt === 0) type = f.num;
    else if (f.no === 9 && f.wt === 2) raw = f.data;
    else if (f.no === 4 && f.wt === 2) {
      for (let i = 0; i + 4 <= f.data.length; i += 4) floats.push(f.data.readFloatLE(i));
    } else if (f.no === 4 && f.wt === 5) floats.push(f.raw.readFloatLE(f.raw.length - 4));
    else if (f.no === 14 && f.wt === 0 && f.num !== 0) return null; // external data
  }
  if (type !== FLOAT) return null;
  if (raw) {
    if (raw.length % 4 !== 0) return null;
    const out = new Float32Array(raw.length / 4);
    if (LITTLE_ENDIAN) {
      new Uint8Array(out.buffer).set(raw);
    } else {
      for (let i = 0; i < out.length; i++) out[i] = raw.readFloatLE(4 * i);
    }
    return out;
  }
  return Float32Array.from(floats);
}

// How many values a tensor holds, from its dims (1 for a scalar).
function tensorSize(fields) {
  return tensorDims(fields).reduce((a, b) => a * b, 1);
}

// A repeated integer field, written packed or one value at a time.
function repeatedInts(fields, no) {
  const out = [];
  for (const f of fields) {
    if (f.no !== no) continue;
    if (f.wt === 0) out.push(f.num);
    else if (f.wt === 2) {
      let pos = 0;
      while (pos < f.data.length) {
        const v = readVarint(f.data, pos);
        out.push(v.value);
        pos = v.pos;
      }
    }
  }
  return out;
}

function tensorDims(fields) {
  return repeatedInts(fields, 1);
}

// The tensor's fields with `values` as its raw data (same dims, type, name).
function withValues(fields, values) {
  const kept = fields.filter((f) => f.no !== 4 && f.no !== 9);
  let raw;
  if (LITTLE_ENDIAN) {
    const f = Float32Array.from(values);
    raw = Buffer.from(f.buffer, f.byteOffset, f.byteLength);
  } else {
    raw = Buffer.alloc(values.length * 4);
    for (let i = 0; i < values.length; i++) raw.writeFloatLE(values[i], 4 * i);
  }
  kept.push(lenField(9, raw));
  return kept;
}

function newTensor(name, dims, values) {
  const fields = dims.map((d) => varintField(1, d));
  fields.push(varintField(2, FLOAT));
  fields.push(lenField(8, Buffer.from(name, 'utf8')));
  return withValues(fields, values);
}

// ------------------------------------------------------------------ nodes

function parseNode(data) {
  const node = { inputs: [], outputs: [], op: '', attrs: new Map(), other: [] };
  for (const f of parseMessage(data)) {
    if (f.no === 1 && f.wt === 2) node.inputs.push(str(f));
    else if (f.no === 2 && f.wt === 2) node.outputs.push(str(f));
    else if (f.no === 4 && f.wt === 2) {
      node.op = str(f);
      node.other.push(f);
    } else if (f.no === 5 && f.wt === 2) {
      const fields = parseMessage(f.data);
      const nameField = fields.find((a) => a.no === 1 && a.wt === 2);
      const attr = { fields, changed: false, field: f };
      node.attrs.set(nameField ? str(nameField) : '', attr);
      node.other.push(attr);
    } else node.other.push(f);
  }
  return node;
}

function encodeNode(node) {
  const fields = [];
  for (const i of node.inputs) fields.push(lenField(1, Buffer.from(i, 'utf8')));
  for (const o of node.outputs) fields.push(lenField(2, Buffer.from(o, 'utf8')));
  for (const f of node.other) {
    if (f.fields) fields.push(f.changed ? lenMessage(5, f.fields) : f.field);
    else fields.push(f);
  }
  return lenMessage(1, fields);
}

function makeNode(op, inputs, outputs, floatAttrs) {
  const node = { inputs, outputs, op, attrs: new Map(), other: [lenField(4, Buffer.from(op, 'utf8'))] };
  for (const name of Object.keys(floatAttrs || {})) {
    const fields = [lenField(1, Buffer.from(name, 'utf8')), floatField(2, floatAttrs[name]), varintField(20, 1)];
    const attr = { fields, changed: true, field: null };
    node.attrs.set(name, attr);
    node.other.push(attr);
  }
  return node;
}

function attrFloat(node, name) {
  const a = node.attrs.get(name);
  if (!a) return undefined;
  const f = a.fields.find((x) => x.no === 2 && x.wt === 5);
  return f ? f.raw.readFloatLE(f.raw.length - 4) : undefined;
}

function attrInts(node, name) {
  const a = node.attrs.get(name);
  if (!a) return undefined;
  return repeatedInts(a.fields, 8);
}

// -------------------------------------------------------------- the graph

class Graph {
  constructor(fields) {
    this.fields = fields;
    this.nodes = fields.filter((f) => f.no === 1 && f.wt === 2).map((f) => parseNode(f.data));
    this.outputs = new Set();
    for (const f of fields) {
      if (f.no === 12 && f.wt === 2) {
        const n = parseMessage(f.data).find((x) => x.no === 1 && x.wt === 2);
        if (n) this.outputs.add(str(n));
      }
    }
    // Constant tensors by name: from Constant nodes and initializers.
    this.tensors = new Map();
    for (const node of this.nodes) {
      const value = node.op === 'Constant' && node.attrs.get('value');
      if (!value || node.outputs.length !== 1) continue;
      const t = value.fields.find((x) => x.no === 5 && x.wt === 2);
      if (!t) continue;
      this.tensors.set(node.outputs[0], { kind: 'node', attr: value, tfield: t, fields: parseMessage(t.data) });
    }
    this.initializers = [];
    fields.forEach((f, index) => {
      if (f.no !== 5 || f.wt !== 2) return;
      const tf = parseMessage(f.data);
      const n = tf.find((x) => x.no === 8 && x.wt === 2);
      if (!n) return;
      const entry = { kind: 'init', index, fields: tf, changed: false };
      this.initializers.push(entry);
      if (!this.tensors.has(str(n))) this.tensors.set(str(n), entry);
    });
    this.added = [];
    this.reindex();
  }

  reindex() {
    this.consumers = new Map();
    for (const node of this.nodes) {
      for (const i of node.inputs) {
        if (!this.consumers.has(i)) this.consumers.set(i, []);
        this.consumers.get(i).push(node);
      }
    }
  }

  values(name) {
    const t = this.tensors.get(name);
    return t ? tensorValues(t.fields) : null;
  }

  dims(name) {
    const t = this.tensors.get(name);
    return t ? tensorDims(t.fields) : null;
  }

  scalar(name) {
    const t = this.tensors.get(name);
    if (!t || tensorSize(t.fields) !== 1) return null;
    const v = this.values(name);
    return v && v.length === 1 ? v[0] : null;
  }

  setValues(name, values) {
    const t = this.tensors.get(name);
    t.fields = withValues(t.fields, values);
    if (t.kind === 'node') {
      const idx = t.attr.fields.indexOf(t.tfield);
      t.tfield = lenMessage(5, t.fields);
      t.attr.fields[idx] = t.tfield;
      t.attr.changed = true;
    } else {
      t.changed = true;
    }
  }

  addConstant(name, dims, values) {
    const t = { kind: 'init', index: -1, fields: newTensor(name, dims, values), changed: true };
    this.tensors.set(name, t);
    this.added.push(t);
  }

  // The single node reading `name`, when `name` is not a graph output.
  onlyConsumer(name) {
    const c = this.consumers.get(name) || [];
    return c.length === 1 && !this.outputs.has(name) ? c[0] : null;
  }

  usedOnce(name) {
    return (this.consumers.get(name) || []).length === 1;
  }

  encode() {
    const out = [];
    let nodesWritten = false;
    this.fields.forEach((f, index) => {
      if (f.no === 1 && f.wt === 2) {
        if (!nodesWritten) {
          for (const node of this.nodes) out.push(encodeNode(node));
          nodesWritten = true;
        }
        return;
      }
      if (f.no === 5 && f.wt === 2) {
        const init = this.initializers.find((t) => t.index === index);
        out.push(init && init.changed ? lenMessage(5, init.fields) : f);
        return;
      }
      out.push(f);
    });
    for (const t of this.added) out.push(lenMessage(5, t.fields));
    return encodeParts(out);
  }
}

// The scalar operand of a binary node and its other input, or null.
function scalarOperand(g, node) {
  for (let i = 0; i < 2; i++) {
    const v = g.scalar(node.inputs[i]);
    if (v !== null && g.scalar(node.inputs[1 - i]) === null) return { value: v, other: node.inputs[1 - i] };
  }
  return null;
}

// Pattern 1: Conv → Mul(a) → Add(b).
function foldAffineAfterConv(g) {
  let count = 0;
  const removed = new Set();
  for (const conv of g.nodes) {
    if (conv.op !== 'Conv' || conv.inputs.length < 2 || conv.outputs.length !== 1) continue;
    const mul = g.onlyConsumer(conv.outputs[0]);
    if (!mul || mul.op !== 'Mul' || removed.has(mul)) continue;
    const a = scalarOperand(g, mul);
    if (!a || a.other !== conv.outputs[0]) continue;
    const add = g.onlyConsumer(mul.outputs[0]);
    if (!add || add.op !== 'Add') continue;
    const b = scalarOperand(g, add);
    if (!b || b.other !== mul.outputs[0]) continue;
    const wName = conv.inputs[1];
    const w = g.values(wName);
    const wDims = g.dims(wName);
    if (!w || !g.usedOnce(wName) || !wDims || wDims.length !== 4) continue;
    const outCh = wDims[0];
    let bias;
    const bName = conv.inputs.length > 2 && conv.inputs[2] ? conv.inputs[2] : null;
    if (bName) {
      bias = g.values(bName);
      if (!bias || bias.length !== outCh || !g.usedOnce(bName)) continue;
    } else {
      bias = new Float32Array(outCh);
    }
    const nw = new Float32Array(w.length);
    for (let i = 0; i < w.length; i++) nw[i] = w[i] * a.value;
    const nb = new Float32Array(outCh);
    for (let i = 0; i < outCh; i++) nb[i] = bias[i] * a.value + b.value;
    g.setValues(wName, nw);
    if (bName) g.setValues(bName, nb);
    else {
      const name = conv.outputs[0] + '.folded_bias';
      g.addConstant(name, [outCh], nb);
      conv.inputs[2] = name;
    }
    conv.outputs[0] = add.outputs[0];
    removed.add(mul);
    removed.add(add);
    count++;
  }
  g.nodes = g.nodes.filter((n) => !removed.has(n));
  g.reindex();
  return count;
}

// Pattern 2: x → Add(3) → Clip(0, 6) → Mul(x, ·) → Div(6).
function fuseHardSwish(g) {
  let count = 0;
  const removed = new Set();
  const replaced = new Map();
  for (const add of g.nodes) {
    if (add.op !== 'Add' || replaced.has(add)) continue;
    const three = scalarOperand(g, add);
    if (!three || three.value !== 3) continue;
    const x = three.other;
    const clip = g.onlyConsumer(add.outputs[0]);
    if (!clip || clip.op !== 'Clip' || clip.inputs[0] !== add.outputs[0]) continue;
    let lo = attrFloat(clip, 'min');
    let hi = attrFloat(clip, 'max');
    if (clip.inputs.length > 1 && clip.inputs[1]) lo = g.scalar(clip.inputs[1]);
    if (clip.inputs.length > 2 && clip.inputs[2]) hi = g.scalar(clip.inputs[2]);
    if (lo !== 0 || hi !== 6) continue;
    const mul = g.onlyConsumer(clip.outputs[0]);
    if (!mul || mul.op !== 'Mul') continue;
    const mi = mul.inputs;
    if (!((mi[0] === x && mi[1] === clip.outputs[0]) || (mi[1] === x && mi[0] === clip.outputs[0]))) continue;
    const div = g.onlyConsumer(mul.outputs[0]);
    if (!div || div.op !== 'Div' || div.inputs[0] !== mul.outputs[0] || g.scalar(div.inputs[1]) !== 6) continue;
    replaced.set(add, makeNode('HardSigmoid', [x], [clip.outputs[0]], { alpha: 1 / 6, beta: 0.5 }));
    mul.outputs[0] = div.outputs[0];
    removed.add(clip);
    removed.add(div);
    count++;
  }
  g.nodes = g.nodes.filter((n) => !removed.has(n)).map((n) => replaced.get(n) || n);
  g.reindex();
  return count;
}

// Pattern 3: x → Mul(c) → Add(d) → only 1×1 unpadded Convs.
function foldAffineBeforePointwise(g) {
  let count = 0;
  const removed = new Set();
  for (const mul of g.nodes) {
    if (mul.op !== 'Mul' || removed.has(mul)) continue;
    const c = scalarOperand(g, mul);
    if (!c) continue;
    const add = g.onlyConsumer(mul.outputs[0]);
    if (!add || add.op !== 'Add') continue;
    const d = scalarOperand(g, add);
    if (!d || d.other !== mul.outputs[0]) continue;
    const convs = g.consumers.get(add.outputs[0]) || [];
    if (!convs.length || g.outputs.has(add.outputs[0])) continue;
    const fits = convs.every((conv) => {
      if (conv.op !== 'Conv' || conv.inputs[0] !== add.outputs[0] || conv.inputs.length < 3 || !conv.inputs[2])
        return false;
      if (conv.inputs[1] === add.outputs[0] || conv.inputs[2] === add.outputs[0]) return false;
      const k = attrInts(conv, 'kernel_shape');
      const pads = attrInts(conv, 'pads') || [];
      const dims = g.dims(conv.inputs[1]);
      if (!dims || dims.length !== 4 || dims[2] !== 1 || dims[3] !== 1) return false;
      if (k && (k.length !== 2 || k[0] !== 1 || k[1] !== 1)) return false;
      if (pads.some((p) => p !== 0)) return false;
      const auto = conv.attrs.get('auto_pad');
      if (auto) {
        const s = auto.fields.find((x) => x.no === 4 && x.wt === 2);
        if (s && str(s) !== 'NOTSET' && str(s) !== 'VALID') return false;
      }
      const b = g.values(conv.inputs[2]);
      return (
        g.values(conv.inputs[1]) &&
        b &&
        b.length === dims[0] &&
        g.usedOnce(conv.inputs[1]) &&
        g.usedOnce(conv.inputs[2])
      );
    });
    if (!fits) continue;
    for (const conv of convs) {
      const w = g.values(conv.inputs[1]);
      const b = g.values(conv.inputs[2]);
      const outCh = b.length;
      const per = w.length / outCh;
      const nw = new Float32Array(w.length);
      const nb = new Float32Array(outCh);
      for (let o = 0; o < outCh; o++) {
        let sum = 0;
        for (let i = 0; i < per; i++) {
          sum += w[o * per + i];
          nw[o * per + i] = w[o * per + i] * c.value;
        }
        nb[o] = b[o] + d.value * sum;
      }
      g.setValues(conv.inputs[1], nw);
      g.setValues(conv.inputs[2], nb);
      conv.inputs[0] = c.other;
    }
    removed.add(mul);
    removed.add(add);
    count++;
  }
  g.nodes = g.nodes.filter((n) => !removed.has(n));
  g.reindex();
  return count;
}

// Constant nodes that nothing reads any more (the 3s and 6s of the
// hardswishes, the folded scalars) go, so that ONNX Runtime need not warn
// about them.
function dropUnusedConstants(g) {
  const before = g.nodes.length;
  g.nodes = g.nodes.filter((n) => n.op !== 'Constant' || n.outputs.some((o) => g.consumers.has(o) || g.outputs.has(o)));
  g.reindex();
  return before - g.nodes.length;
}

// The rewritten model bytes and what was done: { bytes, counts }.
function rewriteModel(bytes) {
  const model = parseMessage(bytes);
  const gi = model.findIndex((f) => f.no === 7 && f.wt === 2);
  if (gi < 0) throw new Error('no graph in the model');
  const g = new Graph(parseMessage(model[gi].data));
  const counts = {
    affineAfterConv: foldAffineAfterConv(g),
    hardSwish: fuseHardSwish(g),
    affineBeforePointwise: foldAffineBeforePointwise(g)
  };
  counts.unusedConstants = dropUnusedConstants(g);
  const out = model.slice();
  const graph = g.encode();
  out[gi] = lenFieldParts(7, graph.parts, graph.size);
  return { bytes: encode(out), counts };
}

module.exports = { rewriteModel, parseMessage, encode, readVarint, writeVarint };
