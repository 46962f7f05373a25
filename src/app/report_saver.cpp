/*
 * Turns a report held as text into a file and tells the page how it went. save settles format and
 * path; CSV is written at once, while HTML and PDF first pass through the core's picture step and
 * return by a queued call. HTML then goes to writeFile and PDF to printPdf, which loads a
 * temporary file into a page without a view and prints that. Outcomes go back through answer as
 * ok, cancel or error. The generation given to save is carried through every step, so the answer
 * is aimed at the page that asked.
 */
#include "app/report_saver.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QStandardPaths>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWidget>
#include <fstream>

#include "app/support_log.h"
#include "core/app_core.h"
#include "page/report_file.h"
#include "platform/settings.h"

namespace wg {
namespace {

// The length is passed along, so the view need not end in a null character.
QString fromU16(std::u16string_view text) {
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Goes through UTF-16, which std::filesystem converts itself, so Chinese file names need no narrow
// encoding chosen here.
std::filesystem::path pathOf(const QString& path) {
    return std::filesystem::path(path.toStdU16String());
}

QString filterFor(ReportFormat format) {
    switch (format) {
        case ReportFormat::html:
            return QStringLiteral("HTML 报告 (*.html *.htm)");
        case ReportFormat::csv:
            return QStringLiteral("CSV 表格 (*.csv)");
        case ReportFormat::pdf:
            return QStringLiteral("PDF 文档 (*.pdf)");
    }
    return {};
}

// The saved file's path, and how many pictures stayed outside the report.
QString savedText(const QString& path, std::size_t leftOut) {
    QString text = QDir::toNativeSeparators(path);
    // With leftOut 3 the path is followed by a note that 3 pictures could not be put in and kept
    // their original address; with 0 the path stands alone.
    if (leftOut) text += QStringLiteral("（%1 张图片未能放入报告，保留了原地址）").arg(leftOut);
    return text;
}

}  // namespace

// The dialog's parent also owns the saver. core is held by reference, so it must stay valid for as
// long as save or printPdf can run.
ReportSaver::ReportSaver(QWidget* dialogParent, QWebEngineProfile* profile, AppCore& core,
                         std::shared_ptr<PageScriptSink> page)
    : QObject(dialogParent),
      dialogParent_(dialogParent),
      profile_(profile),
      core_(core),
      page_(std::move(page)) {
    lastFolder_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // The Documents location may be unset or name a folder that does not exist; the dialog then
    // starts in the home folder.
    if (lastFolder_.isEmpty() || !QFileInfo(lastFolder_).isDir()) lastFolder_ = QDir::homePath();
    chooser_ = [this](const QString& suggested, const QString& filter) {
        return QFileDialog::getSaveFileName(dialogParent_, QStringLiteral("导出报告"), suggested,
                                            filter);
    };
}

void ReportSaver::answer(PageGeneration generation, const QString& format, const QString& status,
                         const QString& text) {
    // Without a sink the answer is dropped.
    if (page_)
        page_->runPageScriptIn(generation,
                               reportSavedScript(format.toStdU16String(), status.toStdU16String(),
                                                 text.toStdU16String()));
}

void ReportSaver::save(ReportSaveRequest request, PageGeneration generation) {
    // Kept as the page spelled it, so the answer can name the format even when it is not a
    // supported one.
    const QString formatName = fromU16(request.format);
    const auto format = reportFormat(request.format);
    if (!format) {
        answer(generation, formatName, QStringLiteral("error"), QStringLiteral("不支持的报告格式"));
        return;
    }
    const QString name = fromU16(reportFileName(*format, request.fileName));
    const QString path =
        chooser_ ? chooser_(QDir(lastFolder_).filePath(name), filterFor(*format)) : QString();
    // Empty means the user cancelled or no chooser is set. lastFolder_ then keeps its value.
    if (path.isEmpty()) {
        answer(generation, formatName, QStringLiteral("cancel"), QString());
        return;
    }
    // Remembered before anything is written, so the next dialog opens here even if this report
    // fails.
    lastFolder_ = QFileInfo(path).absolutePath();
    if (*format == ReportFormat::csv) {
        // CSV skips the picture step, so leftOut stays at its default of 0.
        writeFile(generation, formatName, path, csvFileBytes(request.content));
        return;
    }
    // The pictures are fetched on a worker; the file is written back here.
    QPointer<ReportSaver> self(this);
    // The content is moved out here; request.content must not be read after this call.
    core_.inlineReportImages(
        std::move(request.content),
        [self, generation, formatName, path, pdf = *format == ReportFormat::pdf](
            std::u16string html, std::size_t leftOut) {
            // Queued, so the rest runs from the saver's own event loop and not inside the core's
            // callback: printPdf creates an engine page, which needs the GUI thread.
            QMetaObject::invokeMethod(
                self.data(),
                [self, generation, formatName, path, pdf, leftOut, html = std::move(html)] {
                    if (!self) return;
                    if (pdf)
                        self->printPdf(generation, path, html, leftOut);
                    else
                        self->writeFile(generation, formatName, path, toUtf8(html), leftOut);
                },
                Qt::QueuedConnection);
        });
}

void ReportSaver::writeFile(PageGeneration generation, const QString& format, const QString& path,
                            const std::string& bytes, std::size_t leftOut) {
    if (!replaceFileAtomically(pathOf(path), bytes)) {
        // The log line leaves out the path; the message to the page carries it.
        qCWarning(logApp, "a report could not be written");
        answer(generation, format, QStringLiteral("error"),
               QStringLiteral("无法写入文件：%1").arg(QDir::toNativeSeparators(path)));
        return;
    }
    answer(generation, format, QStringLiteral("ok"), savedText(path, leftOut));
}

// Returns before the PDF exists: load, loadFinished and the printToPdf callback follow one
// another, and each either goes on or ends in finish. Reports can overlap because each has its own
// page and temporary file; process 4321 names its first two report-4321-1.html and
// report-4321-2.html.
void ReportSaver::printPdf(PageGeneration generation, const QString& path,
                           const std::u16string& html, std::size_t leftOut) {
    // The engine reads the report from a file: an in-memory page is limited
    // to 2 MB, less than a report with its pictures.
    const auto temp =
        core_.dirs().tempDir / ("report-" + std::to_string(QCoreApplication::applicationPid()) +
                                "-" + std::to_string(++printing_) + ".html");
    std::error_code ec;
    // The error code is not read: without the folder the write below fails, and that is what the
    // page is told.
    std::filesystem::create_directories(temp.parent_path(), ec);
    if (!replaceFileAtomically(temp, toUtf8(html))) {
        answer(generation, QStringLiteral("pdf"), QStringLiteral("error"),
               QStringLiteral("无法准备打印"));
        return;
    }
    // As a child of the saver the page is freed with it even if finish never runs. Without a
    // profile the engine's default one is used.
    auto* page = profile_ ? new QWebEnginePage(profile_, this) : new QWebEnginePage(this);
    // A report is text and pictures: nothing in it runs or reaches out.
    page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    page->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    // Ends every outcome once the page exists. It captures by value because it runs after printPdf
    // has returned, and uses deleteLater because it is called from inside the page's own signal or
    // callback.
    const auto finish = [this, page, temp, generation](const QString& status, const QString& text) {
        std::error_code ignored;
        std::filesystem::remove(temp, ignored);
        page->deleteLater();
        answer(generation, QStringLiteral("pdf"), status, text);
    };
    // Connected before load, so the signal cannot be missed.
    connect(page, &QWebEnginePage::loadFinished, this, [page, path, leftOut, finish](bool ok) {
        if (!ok) {
            finish(QStringLiteral("error"), QStringLiteral("报告无法排版"));
            return;
        }
        // A4 is 210 by 297 mm, so 12 mm on each side leaves 186 by 273 mm for the report.
        const QPageLayout layout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                 QMarginsF(12, 12, 12, 12), QPageLayout::Millimeter);
        page->printToPdf(
            [path, leftOut, finish](const QByteArray& pdf) {
                // The engine reports a failed print as empty data.
                if (pdf.isEmpty()) {
                    finish(QStringLiteral("error"), QStringLiteral("PDF 生成失败"));
                    return;
                }
                if (!replaceFileAtomically(
                        pathOf(path),
                        std::string_view(pdf.constData(), static_cast<std::size_t>(pdf.size())))) {
                    finish(QStringLiteral("error"),
                           QStringLiteral("无法写入文件：%1").arg(QDir::toNativeSeparators(path)));
                    return;
                }
                finish(QStringLiteral("ok"), savedText(path, leftOut));
            },
            layout);
    });
    page->load(QUrl::fromLocalFile(QString::fromStdU16String(temp.u16string())));
}

}  // namespace wg
