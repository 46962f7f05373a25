// The tour's reports and the batch: saving the reports of a result and of a
// batch and reading them back.
#include "tour.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>
#include <QWidget>
#include <algorithm>
#include <iostream>

#include "app/fetch_window.h"
#include "app/main_window.h"
#include "app/report_saver.h"
#include "platform/config.h"
#include "screenshot.h"
#include "tour_texts.h"

namespace wg::tour {

using namespace std::chrono_literals;

namespace {

// The records of a CSV text (RFC 4180: quoted fields may hold commas, quotes
// doubled and line breaks), a leading byte-order mark skipped.
QList<QStringList> parseCsv(QString text) {
    // A mark left in place would become part of the first header cell, and a lookup of that column
    // by its name would miss it.
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            // Inside quotes a comma or line break is plain text; only a quote needs a decision. A
            // doubled quote stands for one, so "a""b" in the file becomes a"b, and a lone quote
            // ends the quoted part.
            if (c != QLatin1Char('"')) {
                field += c;
            } else if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            record << field;
            field.clear();
        } else if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            // CR LF is taken as one break. Without the skip, the LF would add a record holding a
            // single empty field after each line.
            if (c == QLatin1Char('\r') && i + 1 < text.size() &&
                text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            record << field;
            records << record;
            record.clear();
            field.clear();
        } else {
            field += c;
        }
    }
    // Keeps a last record that has no line break after it. When the text does end in a break,
    // field and record are both empty here and nothing is added.
    if (!field.isEmpty() || !record.isEmpty()) records << (record << field);
    return records;
}

}  // namespace

// Exports one result in three formats through the page's own buttons, then reads each file back
// and checks its content. A format that fails leaves the loop running, so the other formats are
// still tried; a button that cannot be clicked ends the whole call.
bool Tour::exportReports(const QString& buttonPrefix, const QString& statusSelector,
                         const QString& name) {
    if (!window_ || !window_->reportSaver()) return fail(QStringLiteral("no report saver"));
    // The save dialog's answer: the tour's output folder.
    const QString outDir = QDir(options_.outDir).absolutePath();
    // The chooser stays installed after this call returns, so it holds its own copy of the folder
    // path. It keeps only the file name of the suggestion; the files are found below only if that
    // suggested name equals name plus the format, such as report.csv.
    window_->reportSaver()->setLocationChooser([outDir](const QString& suggested, const QString&) {
        return QDir(outDir).filePath(QFileInfo(suggested).fileName());
    });
    QString last;
    bool ok = true;
    for (const QString& format :
         {QStringLiteral("html"), QStringLiteral("csv"), QStringLiteral("pdf")}) {
        const QString file = QDir(outDir).filePath(name + QLatin1Char('.') + format);
        // A file left by an earlier run would otherwise pass for the new one when the export
        // writes nothing.
        QFile::remove(file);
        if (!click(buttonPrefix + format)) return false;
        // jsExportDone gives null while the export is pending and any other state as it stands, so
        // a finished wait can still mean a failed export and the text has to be compared with
        // "ok".
        const auto done = page_.waitFor(jsExportDone, {statusSelector}, stepTimeout(), &last);
        if (!done || done->toString() != QLatin1String("ok")) {
            ok = fail(QStringLiteral("exporting %1 ended \"%2\"")
                          .arg(format, done ? done->toString() : last));
            continue;
        }
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly)) {
            ok = fail(QStringLiteral("%1 was not written").arg(file));
            continue;
        }
        const QByteArray bytes = f.readAll();
        say(QStringLiteral("export: %1 (%2 bytes)").arg(file).arg(bytes.size()));
        // The HTML report has to stand on its own: a src that begins with http would leave it
        // dependent on the network for its pictures.
        if (format == QLatin1String("html") &&
            (!bytes.contains("<table") || bytes.contains("src=\"http")))
            ok = fail(
                QStringLiteral("%1 has no table or still points at remote pictures").arg(file));
        if (format == QLatin1String("csv") && !bytes.startsWith("\xEF\xBB\xBF"))
            ok = fail(QStringLiteral("%1 does not start with the UTF-8 byte-order mark").arg(file));
        if (format == QLatin1String("pdf") &&
            (!bytes.startsWith("%PDF-") || !bytes.contains("/FontDescriptor")))
            ok = fail(QStringLiteral("%1 is not a PDF with its fonts").arg(file));
    }
    return ok;
}

// Cuts a CSV report down to five cells a row, in a fixed order: word, text found, type, place,
// status. verifyDisguisedRows relies on these positions 0 to 4. Columns are found by header name,
// so the single and the batch report may order theirs differently. A file that cannot be opened or
// has no records gives an empty list.
QList<QStringList> Tour::reportRows(const QString& file, const QString& source) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QStringList> records = parseCsv(QString::fromUtf8(f.readAll()));
    if (records.isEmpty()) return {};
    const QStringList& header = records.first();
    const QList<qsizetype> columns = {
        header.indexOf(QStringLiteral("词")), header.indexOf(QStringLiteral("原文")),
        header.indexOf(QStringLiteral("类型")), header.indexOf(QStringLiteral("位置")),
        header.indexOf(QStringLiteral("状态"))};
    const qsizetype from = header.indexOf(QStringLiteral("来源"));
    QList<QStringList> rows;
    for (qsizetype i = 1; i < records.size(); ++i) {
        const QStringList& r = records.at(i);
        // With a source given, only rows of that source pass; if the report has no source column,
        // none do. An empty source turns the filter off.
        if (!source.isEmpty() && (from < 0 || r.value(from) != source)) continue;
        QStringList row;
        // A missing column or a short record gives an empty cell, so each row has five cells and
        // the positions hold.
        for (const qsizetype c : columns) row << (c < 0 ? QString() : r.value(c));
        // Drops rows that carry no word, a blank line among them.
        if (!row.first().isEmpty()) rows << row;
    }
    return rows;
}

// Prints the rows, then looks for each entry of disguisedRows and for the allowed place. Each
// missing one is reported by itself, so one run shows them all. Rows beyond the expected ones are
// accepted here; stepBatch catches differences between the two reports.
bool Tour::verifyDisguisedRows(const QString& report, const QList<QStringList>& rows) {
    bool ok = true;
    for (const QStringList& row : rows)
        say(QStringLiteral("  %1: %2").arg(report, row.join(QStringLiteral(" | "))));
    for (const DisguisedRow& want : disguisedRows) {
        const QString word = QString::fromUtf8(want.word);
        const QString found = QString::fromUtf8(want.found);
        // The entry 最好, 蕞好, 形近字, 标题 needs a row with exactly that word, found text and place,
        // whose type starts with 变体 and contains 形近字. The type is matched loosely because it may
        // name more than one reason. An entry with an empty found text accepts whatever text was
        // read.
        const bool listed = std::any_of(rows.begin(), rows.end(), [&](const QStringList& r) {
            return r.value(0) == word && (found.isEmpty() || r.value(1) == found) &&
                   r.value(2).startsWith(QStringLiteral("变体")) &&
                   r.value(2).contains(QString::fromUtf8(want.reason)) &&
                   r.value(3) == QString::fromUtf8(want.place);
        });
        if (!listed)
            ok = fail(QStringLiteral("%1 has no row %2 (%3) 变体：%4 at %5")
                          .arg(report, word, found.isEmpty() ? QStringLiteral("read") : found,
                               QString::fromUtf8(want.reason), QString::fromUtf8(want.place)));
    }
    // The allowed place is told by its status cell, not by its word: the status has to start with
    // 可能误报 and name 最近.
    const bool allowed = std::any_of(rows.begin(), rows.end(), [&](const QStringList& r) {
        return r.value(4).startsWith(QStringLiteral("可能误报")) &&
               r.value(4).contains(disguisedAllowed);
    });
    if (!allowed)
        ok = fail(QStringLiteral("%1 does not list the place in %2 as allowed")
                      .arg(report, disguisedAllowed));
    return ok;
}

// Opens the disguised product's row in the batch table, checks the result it shows, and returns to
// the batch. It needs the batch panel on show, since it clicks a table row there.
void Tour::openDisguisedItem(const Json::Value& batchState) {
    QString id;
    // The loop does not stop at a match, so when a link was repeated the last of its items is
    // opened.
    for (const auto& item : batchState["items"])
        if (QString::fromStdString(item["source"].asString()) == disguisedUrl_)
            id = QString::fromStdString(item["id"].asString());
    if (id.isEmpty()) {
        fail(QStringLiteral("the batch has no item for %1").arg(disguisedUrl_));
        return;
    }
    // Has to be read before the click. Read afterwards, it could already be the new result's
    // number, and the wait for a change would run out.
    const QString seq = resultSeq();
    if (!click(QStringLiteral("#piliang-rows tr[data-item=\"%1\"]").arg(id))) return;
    QString last;
    // Neither failure branch returns, so the screenshot is still taken and the way back to the
    // batch is still clicked.
    if (!page_.waitFor(jsResultChanged, {seq}, stepTimeout(), &last)) {
        fail(QStringLiteral("the disguised product's row did not open its result"));
    } else if (const auto a = waitForAnalysis()) {
        const int variants = a->value(QLatin1String("variants")).toInt();
        const int allowed = a->value(QLatin1String("allowed")).toInt();
        say(QStringLiteral("batch: its result: %1 variant places, %2 allowed; counted: %3")
                .arg(variants)
                .arg(allowed)
                .arg(a->value(QLatin1String("words"))
                         .toVariant()
                         .toStringList()
                         .join(QStringLiteral(", "))));
        // The minimums answer to the three entries of disguisedRows and the one allowed 最近.
        if (variants < 3 || allowed < 1)
            fail(
                QStringLiteral("the batch item's result does not show its variants and its "
                               "allowed place"));
    }
    screenshot(stepShot_ + QStringLiteral("-item"));
    click(QStringLiteral("#piliang-back"));
}

bool Tour::stepExport() {
    beginStep(QStringLiteral("export"));
    exportReports(QStringLiteral("#export-"), QStringLiteral("#result"), QStringLiteral("report"));
    // Online the result exported is the link check of the disguised product.
    if (!disguisedUrl_.isEmpty()) {
        // Kept in a member because stepBatch compares the batch report with these rows; the export
        // step therefore has to run before the batch step.
        singleDisguisedRows_ =
            reportRows(QDir(options_.outDir).filePath(QStringLiteral("report.csv")));
        verifyDisguisedRows(QStringLiteral("report.csv"), singleDisguisedRows_);
    }
    checkLayout();
    screenshot(stepShot_);
    // The saved-file notice goes before the next step's screenshot.
    QString last;
    // The outcome of this wait is not looked at, so a notice that stays longer than 10 s does not
    // stop the step here.
    page_.waitFor(QStringLiteral("return !vis($('#toast'));"), {}, 10s, &last);
    return !stepFailed_;
}

// Runs one batch of two pictures and the given links, then compares the page's summary, the core's
// item list and the exported CSV. Setup that fails aborts the step, as nothing after it could
// work; wrong results are only recorded, so the reports and screenshots are still made.
bool Tour::stepBatch(const QStringList& links) {
    beginStep(QStringLiteral("batch"));
    if (!window_) return fail(QStringLiteral("no window"));
    // A folder of pictures, as a seller would pick one.
    const QString folder = QDir(options_.outDir).absoluteFilePath(QStringLiteral("batch-pictures"));
    // Starts from an empty folder: a picture left from before would push the count past the 2 that
    // the wait below asks for.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    for (const QString& name : {QStringLiteral("01-主图.png"), QStringLiteral("02-详情.png")}) {
        QFile::copy(QStringLiteral(":/tour/sample.png"), QDir(folder).filePath(name));
        // Files copied out of Qt resources are read-only; write permission lets removeRecursively
        // delete them on the next run.
        QFile(QDir(folder).filePath(name)).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }
    // Answers the folder picker without a dialog. The folder is listed at the time of the call,
    // sorted by name, so 01 comes before 02. Paths go over as UTF-16, which keeps the Chinese
    // names intact whatever the system code page.
    window_->setPictureChooser([folder](const QString&) {
        std::vector<std::filesystem::path> files;
        for (const QFileInfo& f : QDir(folder).entryInfoList(QDir::Files, QDir::Name))
            files.emplace_back(f.absoluteFilePath().toStdU16String());
        return files;
    });
    if (!openTab(QStringLiteral("piliang"))) return abortStep();
    QString last;
    if (!click(QStringLiteral("#piliang-pick-folder"))) return abortStep();
    if (!page_.waitFor(
            QStringLiteral("return Number($('#piliang-images').getAttribute('data-count')) === 2;"),
            {}, 10s, &last))
        return abortStep(QStringLiteral("the two pictures of the folder are not listed"));
    if (!setValue(QStringLiteral("#piliang-links"), links.join(QLatin1Char('\n'))))
        return abortStep();
    if (!click(QStringLiteral("#piliang-start"))) return abortStep();
    // The 2 stands for the pictures made above, so 11 links give 13 items. With a step timeout of
    // 90 s the wait below then allows 90 + 10 * 13 = 220 s.
    const int total = static_cast<int>(links.size()) + 2;
    const auto started = std::chrono::steady_clock::now();
    // Null keeps the wait going while the batch runs. A cancelled batch also ends it, so that the
    // step can report that state at once and not sit out the whole timeout.
    const QString jsBatch = QStringLiteral(R"js(
      var p = $('#panel-piliang');
      if (!p) throw new Error('no #panel-piliang');
      var s = p.getAttribute('data-state');
      if (s !== 'done' && s !== 'cancelled') return null;
      return { state: s, total: Number(p.getAttribute('data-total')),
               finished: Number(p.getAttribute('data-finished')),
               failed: Number(p.getAttribute('data-failed')),
               rows: $$('#piliang-table tr[data-item]').map(function (r) { return r.getAttribute('data-status'); }) };
    )js");
    // Every link opens the product page in the fetch window: allow each its time.
    const auto doneState =
        page_.waitFor(jsBatch, {}, stepTimeout() + std::chrono::seconds(10) * total, &last);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (!doneState) return abortStep(QStringLiteral("the batch did not end: ") + last);
    const QJsonObject o = doneState->toObject();
    // The page's summary holds only totals and row states. The core's list adds each item's source
    // and counts, which the checks of the disguised product need.
    const auto items = window_->core().batchState();
    say(QStringLiteral("batch: %1 of %2 items finished, %3 failed, in %4 s (%5 s an item; one link "
                       "check alone took %6 s)")
            .arg(o.value(QLatin1String("finished")).toInt())
            .arg(o.value(QLatin1String("total")).toInt())
            .arg(o.value(QLatin1String("failed")).toInt())
            .arg(seconds, 0, 'f', 1)
            .arg(seconds / std::max(1, total), 0, 'f', 2)
            .arg(singleLinkSeconds_, 0, 'f', 2));
    for (const auto& item : items["items"])
        say(QStringLiteral("  %1 %2: %3 hits, %4 %5")
                .arg(QString::fromStdString(item["id"].asString()),
                     QString::fromStdString(item["title"].asString()).left(30))
                .arg(item["count"].asInt())
                .arg(QString::fromStdString(item["status"].asString()),
                     QString::fromStdString(item["why"].asString())));
    // All three are compared, because a batch can say it is done and still have taken in fewer
    // items than were given.
    if (o.value(QLatin1String("state")).toString() != QLatin1String("done") ||
        o.value(QLatin1String("total")).toInt() != total ||
        o.value(QLatin1String("finished")).toInt() != total)
        fail(QStringLiteral("the batch ended %1 with %2 of %3 items")
                 .arg(o.value(QLatin1String("state")).toString())
                 .arg(o.value(QLatin1String("finished")).toInt())
                 .arg(total));
    // Online every product page and picture is read; offline the pictures cannot be.
    if (!options_.offline && o.value(QLatin1String("failed")).toInt() != 0)
        fail(QStringLiteral("%1 items failed").arg(o.value(QLatin1String("failed")).toInt()));
    checkLayout();
    screenshot(stepShot_);
    exportReports(QStringLiteral("#piliang-export-"), QStringLiteral("#panel-piliang"),
                  QStringLiteral("batch-report"));
    screenshot(stepShot_ + QStringLiteral("-report"));
    page_.waitFor(QStringLiteral("return !vis($('#toast'));"), {}, 10s, &last);
    // The disguised product's rows agree with its single check's report.
    if (!disguisedUrl_.isEmpty() && links.contains(disguisedUrl_)) {
        for (const auto& item : items["items"]) {
            // Goes on after a match, so each copy of the disguised product's link has its counts
            // checked.
            if (QString::fromStdString(item["source"].asString()) != disguisedUrl_) continue;
            say(QStringLiteral("batch: the disguised product: %1 words, %2 places, %3 variants, "
                               "%4 allowed")
                    .arg(item["count"].asInt())
                    .arg(item["places"].asInt())
                    .arg(item["variants"].asInt())
                    .arg(item["allowed"].asInt()));
            if (item["variants"].asInt() < 3 || item["allowed"].asInt() < 1)
                fail(
                    QStringLiteral("the batch does not count the disguised product's variants "
                                   "and its allowed place"));
        }
        openDisguisedItem(items);
        // The batch report covers all items, so its rows are narrowed to this product's link
        // before they can be compared with the single report.
        QList<QStringList> rows = reportRows(
            QDir(options_.outDir).filePath(QStringLiteral("batch-report.csv")), disguisedUrl_);
        verifyDisguisedRows(QStringLiteral("batch-report.csv"), rows);
        // A copy, so that sorting leaves the member as the export step stored it. Both lists are
        // sorted because only the content has to agree, not the order. Whole rows are compared,
        // status included, and a row listed twice in one report and once in the other counts as a
        // difference.
        QList<QStringList> single = singleDisguisedRows_;
        std::sort(rows.begin(), rows.end());
        std::sort(single.begin(), single.end());
        if (rows != single)
            fail(QStringLiteral("batch-report.csv lists the disguised product's hits (%1 rows) "
                                "otherwise than report.csv (%2 rows)")
                     .arg(rows.size())
                     .arg(single.size()));
    }
    // The verdict comes from stepFailed_, since the results of the checks above are dropped.
    return !stepFailed_;
}

}  // namespace wg::tour
