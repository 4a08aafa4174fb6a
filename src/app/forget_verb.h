#pragma once

#include "app/command_line.h"

namespace zuxa {

// `zuxa forget --from DAY --to DAY [--dry-run] [--db FILE]`: deletes the utterances of those
// days without a window and without the speech key; the running program may go on meanwhile.
CommandLineVerb forget_verb();

}  // namespace zuxa
