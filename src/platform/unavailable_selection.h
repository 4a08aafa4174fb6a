#pragma once

#include <string>
#include <utility>

#include "platform/selection_reader.h"

namespace zuxa::platform {

// Where no path to the selection exists: every read says why, so that read-aloud reports it.
class UnavailableSelection : public SelectionReader {
  public:
    explicit UnavailableSelection(std::string reason) : reason_(std::move(reason)) {}
    std::string read_selection() override { throw SelectionError(reason_); }

  private:
    std::string reason_;
};

}  // namespace zuxa::platform
