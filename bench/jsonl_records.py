#!/usr/bin/env python3
"""Writes short Chinese product texts as wordguard-check --jsonl input.

One {"id":N,"text":...} line per record, 20 to 200 characters each, made of
ordinary shop copy; about one record in five carries a listed word (some
disguised: a space or a full-width letter inside, traditional characters).
The same seed gives the same file with any Python 3.

usage: jsonl_records.py [--records N] [--seed S]
"""

import argparse
import json
import random
import sys

PRODUCTS = ["保温杯", "连衣裙", "收纳盒", "面膜", "蓝牙耳机", "儿童奶粉", "运动鞋", "坚果礼盒",
            "电饭煲", "毛巾", "马克杯", "双肩包", "台灯", "雨伞", "拖鞋", "床单", "数据线", "洗发水"]

CLAUSES = [
    "这款{p}采用食品级材质", "夏季新款{p}清爽透气", "下单即送精美礼品一份", "适合家庭日常使用",
    "支持七天无理由退换货", "现货速发，48小时内发货", "满199元包邮", "简约设计，百搭时尚",
    "加厚材质，经久耐用", "{p}尺寸多种可选", "颜色有黑色、白色和灰色", "轻薄便携，随身携带",
    "厂家直发，价格实惠", "每天前100名半价", "收藏店铺，优先发货", "破损包赔，放心购买",
    "温馨提示：请放置于阴凉干燥处", "适用人群：成人和儿童", "净含量250g", "领券立减30元",
    "做工精细，细节到位", "{p}送礼自用两相宜", "容量大，一家人都够用", "防水防滑，安全舒适",
    "透气网面，久穿不闷", "智能温控，一键操作", "进口原料，安心之选", "十年老店，诚信经营",
    "我们的{p}经过严格质检", "买二送一，数量有限", "新品上市，限时折扣", "可机洗，不起球不掉色",
]

# Listed words, as written and disguised the ways the analysis sees through.
FLAGGED = [
    "全网最好的{p}", "销量第一的{p}", "最 好用的{p}", "國家級品质保证", "ＮＯ．１畅销单品",
    "{p}行业第一", "绝对安全无毒", "纯天然配方", "万人好评", "专家推荐的{p}", "终身质保",
    "史上最低价", "全球首发", "顶级工艺", "无副作用", "永久保修", "独家配方", "立即见效",
]


def record(rng: random.Random) -> str:
    product = PRODUCTS[rng.randrange(len(PRODUCTS))]
    # Mostly short copy, now and then a long description.
    target = 20 + int((rng.random() ** 2) * 180)
    clauses = []
    flagged = rng.random() < 0.2
    length = 0
    while length < target:
        clause = CLAUSES[rng.randrange(len(CLAUSES))].format(p=product)
        if length + len(clause) + 1 > 199 and length >= 20:
            break
        clauses.append(clause)
        length += len(clause) + 1
    if flagged:
        clause = FLAGGED[rng.randrange(len(FLAGGED))].format(p=product)
        at = rng.randrange(len(clauses) + 1)
        clauses.insert(at, clause)
        while len("，".join(clauses)) + 1 > 200:
            clauses.pop(0 if at > 0 else len(clauses) - 1)
            at = clauses.index(clause)
    return "，".join(clauses) + "。"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--records", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=20261216)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    out = sys.stdout
    lines = []
    for i in range(args.records):
        lines.append('{"id":%d,"text":%s}\n' % (i, json.dumps(record(rng), ensure_ascii=False)))
        if len(lines) == 10000:
            out.write("".join(lines))
            lines.clear()
    out.write("".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
