/*
 * Makes text fit for the places a page can hold it, and builds the page around it. There is one
 * escaper each for HTML, for a script string literal and for a query component, and they are not
 * interchangeable, since each covers only the characters special in its own place. The page
 * function escapes just the title, so values in the body or script must have gone through the
 * matching escaper before.
 */
#include "html.h"

#include <cstdio>

namespace wg::service {

std::string escapeHtml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // Each input byte is looked at once, so the & of an entity just written is not escaped again:
    // "<" gives "&lt;". Bytes of multi-byte UTF-8 characters match no case and pass unchanged.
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
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The result includes its single quotes, so it goes into a script as a complete literal.
std::string jsString(std::string_view utf8) {
    std::string out = "'";
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        char buf[8];
        switch (c) {
            case '\\':
                out += "\\\\";
                // Here `continue` goes on with the next byte of the loop and skips the checks
                // after the switch; only the default case reaches them.
                continue;
            case '\'':
                out += "\\'";
                continue;
            case '"':
                out += "\\\"";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            // Written as hex escapes so that no text can end the surrounding script element:
            // "</script>" becomes "\x3C/script\x3E", which the script reads as the same string.
            case '<':
            case '>':
            case '&':
                std::snprintf(buf, sizeof buf, "\\x%02X", c);
                out += buf;
                continue;
            default:
                break;
        }
        // The remaining control characters: a tab becomes \x09, a zero byte \x00.
        if (c < 0x20 || c == 0x7F) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else if (c == 0xE2 && i + 2 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(utf8[i + 2]) == 0xA9)) {
            // U+2028 and U+2029 end a line in older script engines.
            out += static_cast<unsigned char>(utf8[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Together with the loop's own step this passes all three bytes of the character.
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '\'';
    return out;
}

std::string encodeQueryComponent(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        // Unsigned, because a negative char would print as more than two hex digits. A Chinese
        // character of three bytes becomes three groups, such as %E4%B8%AD.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            // Exactly a percent sign, two digits and the ending zero.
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
  header { background: #1f8a70; color: #fff; padding: 14px 24px; font-size: 18px; display: flex; justify-content: space-between; align-items: center; }
  header a { color: #fff; }
  main { max-width: 720px; margin: 32px auto; padding: 0 16px; }
  .card { background: #fff; border-radius: 12px; padding: 28px 36px; box-shadow: 0 6px 24px rgba(0,0,0,.08); }
  h1 { margin: 0 0 16px; font-size: 24px; color: #1f8a70; }
  h2 { font-size: 18px; margin: 20px 0 8px; }
  p { margin: 8px 0; color: #4a5f5a; }
  label { display: block; margin: 14px 0 4px; }
  input[type=text], input[type=password] { width: 100%; box-sizing: border-box; padding: 8px 10px; border: 1px solid #c9d6d2; border-radius: 6px; font-size: 15px; }
  button, .button { display: inline-block; margin-top: 20px; padding: 8px 22px; border: 0; border-radius: 6px; background: #1f8a70; color: #fff; font-size: 15px; cursor: pointer; text-decoration: none; }
  .error { color: #b3261e; }
  .busy { padding: 8px 12px; border-radius: 6px; background: #fff6d6; color: #6b5500; }
  ul.matches { padding-left: 20px; }
  ul.matches li { margin: 6px 0; }
  .word { font-weight: bold; color: #b3261e; }
  pre.shown { white-space: pre-wrap; background: #f7faf9; padding: 10px; border-radius: 6px; }
</style>
</head>
<body>
)";
    page += bodyHtml;
    // The script follows the body, so it can find the body's elements when it runs.
    if (!script.empty()) {
        page += "\n<script>\n";
        page += script;
        page += "\n</script>";
    }
    page += "\n</body>\n</html>\n";
    return page;
}

}  // namespace wg::service
