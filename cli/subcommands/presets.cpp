// pelko-crt presets [PRESET]: the 16 presets, or one preset's values.
#include <iomanip>
#include <iostream>

#include "command_line.h"
#include "controls/catalogue.h"
#include "error.h"
#include "options.h"

namespace pelko::cli {
namespace {

int PresetsCommand(const std::vector<std::string> &args) {
    if (args.size() > 1) throw UsageError("presets takes at most one preset");
    if (args.empty()) {
        std::cout << "Presets (use --preset NUMBER or --preset NAME; 2 is every control's default):\n";
        for (int p = 0; p < kPresetCount; ++p) std::cout << "  " << PresetNames[p] << "\n";
        std::cout << "Show one preset's values with: pelko-crt presets NUMBER\n";
        return kExitOk;
    }
    // The resolved preset number counts from 1 while the tables count from 0, hence p - 1 below.
    // Row 1 of PresetValues is preset 2, the defaults.
    const int p = ResolvePreset(args[0]);
    std::cout << "Preset \"" << PresetNames[p - 1] << "\" (* differs from the defaults, preset 2):\n";
    for (int r = 0; r < kControlCount; ++r) {
        const ParamSpec &s = ControlCatalogue[r];
        // Both values come from the same constant table, so an exact comparison is enough and
        // needs no tolerance. Preset 2 is compared with itself and gets no stars.
        const double v = PresetValues[p - 1][r], d = PresetValues[1][r];
        std::cout << "  " << (v != d ? "* " : "  ") << std::left << std::setw(10) << s.key << std::setw(32)
                  << ("\"" + std::string(s.name) + "\"") << FormatNumber(v) << "\n";
    }
    return kExitOk;
}

}  // namespace

void SetupPresets(CLI::App &app, CommandLineRun &run) { SetupWithWords(app, run, "presets", PresetsCommand); }

}  // namespace pelko::cli
