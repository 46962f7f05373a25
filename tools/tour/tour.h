#pragma once
// The demo tour: sign-in, each kind of check and the personal word list,
// played through the interface page's controls, with a screenshot and a few
// checks of what the page shows after every step.

#include <json/value.h>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

#include "page_driver.h"
#include "tour_options.h"

class QWidget;

namespace wg {
class MainWindow;
}

namespace wg::tour {

class Tour {
  public:
    Tour(TourOptions options, MainWindow* window);
    // Plays every step; 0 when all passed.
    int run();

  private:
    struct CheckExpectation {
        QString kind;        // wenan | dyks | chuantu | lianjie
        QString label;       // the step's name
        QStringList hits;    // must be among the hits
        QStringList absent;  // must not be
        QString shownText;   // must be in the result view
        QStringList fields;  // record sections that must be there
    };
    struct Result {
        bool arrived = false;
        QString kind;
        int count = -1;
        QStringList words;
        int marks = 0;
        bool noHitsShown = false;
        QString notice;  // #no-hits data-notice: safe, unread or lists
        QString bodyText;
        QStringList fields;
    };

    // Steps; each returns false when it failed.
    bool stepReady();
    bool stepSignIn();
    bool stepStartOffline();
    bool stepCheck(const CheckExpectation& expect, const QString& text);
    bool stepImage(const CheckExpectation& expect);
    // `minVariants` > 0: the result must show at least that many variant
    // places and an allowed one.
    bool stepLink(const CheckExpectation& expect, const QString& url, int minVariants = 0);
    bool stepAddMyWord();
    bool stepMyScopeCheck();
    bool stepVariants();
    bool stepAllowPhrase();
    bool stepExport();
    // A batch of product links (online) and a folder of pictures, then its report.
    bool stepBatch(const QStringList& links);
    // Saves the report of `exportPrefix` buttons as `<name>.html/csv/pdf`
    // and checks the files; `statusSelector` carries data-export.
    bool exportReports(const QString& buttonPrefix, const QString& statusSelector,
                       const QString& name);

    // Parts of steps.
    bool openTab(const QString& tab);
    // 我的词库 on the general edition, once the list `stateScript` reads (listId)
    // has its data; `state` is then `value`'s state in it.
    bool openGeneralList(const QString& stateScript, const QString& value, const QString& listId,
                         std::optional<QJsonValue>& state, QString& last);
    bool setValue(const QString& selector, const QString& value);
    bool click(const QString& selector);
    QString resultSeq();
    Result waitForResult(const QString& seqBefore, const std::function<void()>& onTick = {});
    bool verifyResult(const CheckExpectation& expect, const Result& r);
    bool waitBusyClosed(std::chrono::milliseconds settle);
    // Both official lists are in the program; their sizes in `summary`.
    bool waitForLibraries(QString* summary);
    void watchFetchWindow();
    bool checkLayout();
    // The analysis of the current result, once it arrived: counts of
    // variant, allowed places, badges, boxes and the counted words; null
    // when it never came.
    std::optional<QJsonObject> waitForAnalysis();
    bool screenshot(const QString& name, QWidget* window = nullptr);
    // The hit rows of a saved report CSV, each as 词, 原文, 类型, 位置, 状态
    // (found by the header's names); with `source`, only the rows of the
    // batch item with that 来源. Empty when the file cannot be read.
    QList<QStringList> reportRows(const QString& file, const QString& source = {});
    // The rows of the disguised product must list each of its words as a
    // 变体 with its reasons and place, and its allowed place as allowed.
    bool verifyDisguisedRows(const QString& report, const QList<QStringList>& rows);
    // Opens the disguised product's batch row: its result must show the
    // variants and the allowed place; then back to the table.
    void openDisguisedItem(const Json::Value& batchState);

    void beginStep(const QString& name);
    bool fail(const QString& why);
    // Fails the step (when `why` is given), takes its screenshot as it stands
    // and returns false.
    bool abortStep(const QString& why = {});
    void say(const QString& line);
    std::chrono::milliseconds stepTimeout() const;

    TourOptions options_;
    QPointer<MainWindow> window_;
    PageDriver page_;
    int stepNumber_ = 0;
    QString step_;
    QString stepShot_;
    QStringList failures_;
    bool stepFailed_ = false;
    QPointer<QWidget> fetchWindow_;
    bool fetchShotTaken_ = false;
    double singleLinkSeconds_ = 0;            // the single link check, for the batch's figures
    QString disguisedUrl_;                    // the demo product whose words are disguised
    QList<QStringList> singleDisguisedRows_;  // its rows in report.csv
};

}  // namespace wg::tour
