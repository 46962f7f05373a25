/*
 * Escapes text for HTML and for query components, and builds a complete page around a given body
 * and optional script. The functions share no state, and only the title is escaped by the page
 * function itself.
 */
#include "service/http/html.h"

#include <cstdio>

namespace wg::service {

std::string escapeHtml(std::string_view text) {
    std::string out;
    // A lower bound: each escape makes the text longer, and the string then grows by itself.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            // Escaped as well, so that the result also fits attributes in single quotes.
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Works on bytes, not characters: a space becomes %20, and "&" and "=" become %26 and %3D, so a
// value cannot split the query.
std::string encodeQueryComponent(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

std::string renderPage(std::string_view title, std::string_view bodyHtml, std::string_view script) {
    std::string page = R"(<!doctype html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)";
    page += escapeHtml(title);
    page += R"(</title>
<style>
  html, body { margin: 0; min-height: 100%; font-family: "Noto Sans CJK SC", "Noto Sans SC", "Microsoft YaHei", sans-serif; }
  body { background: #f4f7f6; color: #1f3d36; }
  main { max-width: 720px; margin: 32px auto; padding: 0 16px; }
  .card { background: #fff; border-radius: 12px; padding: 28px 36px; box-shadow: 0 6px 24px rgba(0,0,0,.08); }
  h1 { margin: 0; font-size: 24px; color: #1f8a70; }
</style>
</head>
<body>
)";
    page += bodyHtml;
    // With no script the page gets no script element, not an empty one.
    if (!script.empty()) {
        page += "\n<script>\n";
        page += script;
        page += "\n</script>";
    }
    page += "\n</body>\n</html>\n";
    return page;
}

}  // namespace wg::service
