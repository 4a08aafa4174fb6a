#pragma once

// What the shared desktop cases (hotkey_behaviours, typing_behaviours) need of a back end: a
// name and a way to open its desktop driver.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "support/wait_until.h"

namespace zuxa::test {

template <class Desktop>
struct DesktopBackEnd {
    const char* name;
    // Opens the driver's window; nullptr where this desktop is not available (the cases are
    // skipped). Throws when it is but the window cannot be set up.
    std::function<std::unique_ptr<Desktop>()> open;
};

template <class Desktop>
std::string back_end_name(const ::testing::TestParamInfo<DesktopBackEnd<Desktop>>& info) {
    return info.param.name;
}

template <class Desktop>
void PrintTo(const DesktopBackEnd<Desktop>& back_end, std::ostream* out) {
    *out << back_end.name;
}

// The fixture of the shared cases: the back end's desktop, opened afresh for every case.
template <class Desktop>
class DesktopCases : public ::testing::TestWithParam<DesktopBackEnd<Desktop>> {
  protected:
    void SetUp() override {
        desktop_ = this->GetParam().open();
        if (!desktop_) GTEST_SKIP() << "no " << this->GetParam().name << " desktop here";
    }
    bool wait(const std::function<bool()>& condition,
              std::chrono::milliseconds limit = WAIT_LIMIT) {
        return desktop_->wait(condition, limit);
    }

    std::unique_ptr<Desktop> desktop_;
};

}  // namespace zuxa::test
