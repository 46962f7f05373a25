#pragma once
// One QApplication on the offscreen platform for a whole test program,
// created after main() has started and deleted before it returns.

#include <gtest/gtest.h>

#include <QApplication>

namespace wg::test {

class QtEnvironment : public ::testing::Environment {
  public:
    // prepare runs before the application exists (engine switches, for one).
    explicit QtEnvironment(void (*prepare)() = nullptr) : prepare_(prepare) {}

    void SetUp() override {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (prepare_) prepare_();
        static int argc = 1;
        static char name[] = "wordguard-tests";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    void TearDown() override {
        delete app_;
        app_ = nullptr;
    }

  private:
    void (*prepare_)();
    QApplication* app_ = nullptr;
};

}  // namespace wg::test
