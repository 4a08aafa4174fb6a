#pragma once

#include "platform/user_input_watcher.h"

namespace zuxa::platform {

// Where the user's input cannot be seen: those who ask must assume nothing about it.
class UnwatchedUserInput : public UserInputWatcher {
  public:
    bool watching() const override { return false; }
};

}  // namespace zuxa::platform
