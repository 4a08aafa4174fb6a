#include "platform/start_failure_notice.h"

namespace zuxa::platform {

void show_start_failure(const std::string& /*message*/) {}

}  // namespace zuxa::platform
