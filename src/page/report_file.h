#pragma once
// Reports the page makes and the program keeps: which formats, what the file
// is called, what a CSV file holds, and the remote pictures of an HTML report
// that are put into it so that it stands on its own.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wg {

enum class ReportFormat { html, csv, pdf };

// "html", "csv", "pdf" (exact); anything else: none.
std::optional<ReportFormat> reportFormat(std::u16string_view name);
std::u16string_view reportExtension(ReportFormat format);  // ".html", ".csv", ".pdf"

// The name the save dialog offers: the last path component of what the page
// suggests, without control characters, direction controls (which would
// show it as another name) or characters that file systems refuse, "report"
// when nothing is left, with the format's extension.
std::u16string reportFileName(ReportFormat format, std::u16string_view suggested);

// A CSV file as spreadsheet programs open Chinese text correctly: UTF-8
// with a byte-order mark (one is not doubled when the text has its own).
std::string csvFileBytes(std::u16string_view csv);

// The distinct http(s) addresses of the report's <img src="…"> attributes,
// in the order they first appear, with the HTML character references of the
// attribute decoded. At most `limit` of them.
std::vector<std::u16string> remoteImageSources(std::u16string_view html, std::size_t limit = 500);

// A picture's bytes as a data URL whose type is the one its signature
// shows (JPEG, PNG, GIF, WebP, BMP); nullopt for anything else, such as an
// error page or a service's JSON.
std::optional<std::u16string> pictureDataUrl(std::string_view bytes);

// The report with the src of every <img> whose address `dataUrlFor` answers
// (non-empty) replaced by that answer; other images keep their address.
std::u16string inlineImageSources(
    std::u16string_view html, const std::function<std::u16string(std::u16string_view)>& dataUrlFor);

}  // namespace wg
