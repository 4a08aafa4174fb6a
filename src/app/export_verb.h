#pragma once

#include "app/command_line.h"

namespace zuxa {

// `zuxa export records|tasks|actions [--from DAY] [--to DAY] [--format F] [--out FILE]
// [--db FILE]`: writes the store's rows without a window and without the speech key.
CommandLineVerb export_verb();

}  // namespace zuxa
