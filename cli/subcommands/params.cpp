// pelko-crt params: the effect's host parameters, as the module declares them.
#include <iomanip>
#include <iostream>
#include <sstream>

#include "command_line.h"
#include "controls/catalogue.h"
#include "error.h"
#include "options.h"
#include "session.h"

namespace pelko::cli {
namespace {

// Arguments are refused before the Session is built, so a usage mistake never opens the module.
// The rows follow the order of the module's own list, and each is built as text first so that its
// padding can be trimmed.
int ParamsCommand(const std::vector<std::string> &args) {
    if (!args.empty()) throw UsageError("params takes no arguments");
    Session session;
    const auto list = session.host().params().list();
    std::cout << list.size() << " host parameters of " << session.modulePath() << "\n";
    std::cout << "index  id   kind       key        name                             range / default\n";
    for (const host::ParamInfo &p : list) {
        std::string key;
        // Control ids form one unbroken run from param_id::Control in catalogue order, so the
        // offset from it is the catalogue row. Any other id leaves the key column blank.
        if (p.id >= param_id::Control && p.id < param_id::Control + kControlCount)
            key = ControlCatalogue[p.id - param_id::Control].key;
        std::ostringstream line;
        line << std::right << std::setw(5) << p.index << "  " << std::setw(3) << p.id << "  " << std::left
             << std::setw(10) << p.kind << " " << std::setw(10) << key << " " << std::setw(32)
             << ((p.kind == "group end") ? std::string() : "\"" + p.name + "\"");
        if (p.kind == "slider")
            line << FormatNumber(p.min) << ".." << FormatNumber(p.max) << ", default " << FormatNumber(p.dephault)
                 << ", " << p.decimals << " decimals";
        else if (p.kind == "checkbox")
            line << "default " << (p.dephault > 0.5 ? "on" : "off");
        else if (p.kind == "popup") {
            std::vector<std::string> items;
            std::istringstream in(p.choices);
            for (std::string item; std::getline(in, item, '|');) items.push_back(item);
            // Popup values count from 1, items from 0: a default of 2 quotes items[1]. A default
            // past the last item prints as a bare number.
            const auto d = static_cast<size_t>(p.dephault);
            line << "default " << FormatNumber(p.dephault);
            if (d >= 1 && d <= items.size()) line << " (\"" << items[d - 1] << "\")";
            if (items.size() > 4)
                line << ", " << items.size() << " choices (pelko-crt presets)";
            else
                line << ": " << p.choices;
        }
        if (p.hidden) line << " (hidden)";
        // The setw padding leaves blanks at the end of rows with nothing after the name, such as
        // group ends, and they are stripped here.
        std::string text = line.str();
        while (!text.empty() && text.back() == ' ') text.pop_back();
        std::cout << text << "\n";
    }
    return kExitOk;
}

}  // namespace

void SetupParams(CLI::App &app, CommandLineRun &run) { SetupWithWords(app, run, "params", ParamsCommand); }

}  // namespace pelko::cli
