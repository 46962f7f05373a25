// wordguard_ocr_set --out DIR [--seed N] [--pgm] [--words FILE] [--per-style N] [--strips N]
// Writes the seeded synthetic OCR set: DIR/NNN-style.jpg (the grey JPEGs the
// program sends to OCR), DIR/manifest.json and, with --pgm, NNN-style.pgm.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ocr_set/ocr_set.h"

namespace {

// Returns 2 for main to pass on, which tells a bad command line apart from a failed generation,
// which exits with 1.
int usage() {
    std::fprintf(stderr,
                 "usage: wordguard_ocr_set --out DIR [--seed N] [--pgm] [--words FILE]\n"
                 "                         [--per-style N] [--strips N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    wg::bench::OcrSetOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value, so it may be called only once per option; it gives null when
        // the option is the last argument.
        const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--pgm") {
            options.pgm = true;
        } else if (a == "--out" || a == "--seed" || a == "--words" || a == "--per-style" ||
                   a == "--strips") {
            const char* v = value();
            if (!v) return usage();
            if (a == "--out") options.out = v;
            if (a == "--seed") options.seed = std::strtoull(v, nullptr, 10);
            if (a == "--words") options.words = v;
            if (a == "--per-style") options.perStyle = std::atoi(v);
            if (a == "--strips") options.strips = std::atoi(v);
        } else {
            return usage();
        }
    }
    if (options.out.empty()) return usage();
    // Has to exist before generateOcrSet runs, because Qt needs a QGuiApplication for fonts and
    // text drawing. Creating it after the checks above lets a usage error end without starting Qt.
    wg::bench::OcrSetApplication app(argc, argv);
    std::string error;
    const auto images = wg::bench::generateOcrSet(options, &error);
    // generateOcrSet reports failure through an empty list and puts the reason into error.
    if (images.empty()) {
        std::fprintf(stderr, "wordguard_ocr_set: %s\n", error.c_str());
        return 1;
    }
    std::size_t planted = 0;
    for (const auto& image : images) planted += image.planted.size();
    std::printf("wrote %zu images (%zu planted words, seed %llu) to %s\n", images.size(), planted,
                static_cast<unsigned long long>(options.seed), options.out.c_str());
    return 0;
}
