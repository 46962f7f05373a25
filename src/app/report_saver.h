#pragma once
// Keeps the reports the interface page makes: asks where (a save dialog),
// writes HTML and CSV files whole, and prints the report's HTML to PDF with
// the browser engine. Lives on the GUI thread; the remote pictures of a
// report are fetched by the core on a worker first.

#include <QObject>
#include <QPointer>
#include <QString>
#include <filesystem>
#include <functional>

#include "page/dispatch.h"
#include "page/page_scripts.h"

class QWebEngineProfile;
class QWidget;

namespace wg {

class AppCore;

class ReportSaver : public QObject {
    Q_OBJECT
  public:
    // suggestedPath: folder and file name offered; filter: the dialog's file
    // type filter. Returns the chosen path, empty when the user cancelled.
    using LocationChooser =
        std::function<QString(const QString& suggestedPath, const QString& filter)>;

    ReportSaver(QWidget* dialogParent, QWebEngineProfile* profile, AppCore& core,
                std::shared_ptr<PageScriptSink> page);

    // The tour and tests choose without a dialog.
    void setLocationChooser(LocationChooser chooser) { chooser_ = std::move(chooser); }

    // Answers the page of `generation` with dizevuz.baocunjieguo once done.
    void save(ReportSaveRequest request, PageGeneration generation);

  private:
    void answer(PageGeneration generation, const QString& format, const QString& status,
                const QString& text);
    // leftOut: pictures that stayed outside the report, told in the answer.
    void writeFile(PageGeneration generation, const QString& format, const QString& path,
                   const std::string& bytes, std::size_t leftOut = 0);
    void printPdf(PageGeneration generation, const QString& path, const std::u16string& html,
                  std::size_t leftOut);

    QPointer<QWidget> dialogParent_;
    QWebEngineProfile* profile_;
    AppCore& core_;
    std::shared_ptr<PageScriptSink> page_;
    LocationChooser chooser_;
    QString lastFolder_;
    int printing_ = 0;  // numbers the temporary files of PDFs under way
};

}  // namespace wg
