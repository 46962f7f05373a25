#pragma once
// Recognition with PP-OCRv4 (text detection and recognition models on ONNX
// Runtime), run by a small pool of Node.js worker processes that this engine
// starts, feeds and restarts. The service decodes the picture; a worker gets
// its pixels and answers with the lines it read and where they sit.
//
// Worker protocol, one request at a time on the worker's standard input and
// output:
//   start   → {"ready":true,"engine":"PP-OCRv4","loadMs":N}\n
//             or {"ready":false,"error":"…"}\n and the worker ends
//   request ← {"id":N,"width":W,"height":H,"channels":C}\n, then W×H×C bytes
//             (rows top to bottom; C is 1 for grey, 3 for RGB)
//   reply   → {"id":N,"lines":[{"words":"…","score":S,
//              "location":{"left":L,"top":T,"width":W,"height":H}}],"cpuMs":X}\n
//             or {"id":N,"error":"…"}\n
// A worker ends when its input ends.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/ocr/ocr.h"

namespace wg::service {

struct PpOcrSetup {
    std::string node = "node";             // the Node.js program; a bare name is looked up on PATH
    std::filesystem::path worker;          // the worker script (its packages beside it)
    std::vector<std::string> environment;  // further NAME=value for the workers
    // From a worker's start to its ready line: loading the models.
    std::chrono::milliseconds startLimit{60'000};
};

// Why PP-OCR cannot serve with `setup` (no node, no worker script, its
// packages or models missing), or nothing when it can. Asks the worker
// itself (`node worker.js --check`), which loads no model.
std::optional<std::string> ppOcrMissing(const PpOcrSetup& setup);

class PpOcrEngine : public OcrEngine {
  public:
    // One worker per concurrent recognition, started when first needed.
    // `fallback` reads the pictures while no worker can be started at all.
    PpOcrEngine(PpOcrSetup setup, OcrLimits limits, std::shared_ptr<OcrEngine> fallback = nullptr);
    ~PpOcrEngine() override;  // ends every worker

    // Starts every worker now and waits until each is ready or has failed;
    // true when at least one is ready. Only before the engine serves: it
    // uses the workers without taking them from the pool.
    bool warmUp();

    struct WorkerInfo {
        int pid = -1;  // -1: not running
        std::chrono::milliseconds loadTime{0};
        std::int64_t residentBytes = 0;      // now
        std::int64_t peakResidentBytes = 0;  // the most it held
        unsigned restarts = 0;
    };
    std::vector<WorkerInfo> workers() const;

  protected:
    OcrResult readImage(std::string_view imageBytes, std::size_t slot,
                        const CancelCheck& cancelled) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace wg::service
