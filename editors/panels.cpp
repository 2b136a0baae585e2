// pelko_panels OUT_DIR: writes the frei0r filter's panels for Kdenlive
// (OUT_DIR/frei0r_pelko_crt.xml) and Shotcut (OUT_DIR/pelko_crt/meta.qml and
// ui.qml) from the filter's parameter table and the control catalogue.
//
// Both panels switch "Control units" on, so sliders show and keyframe real
// values, and start every control one step below its range: the value that
// makes it follow the preset. An editor writes every value its panel holds,
// so without that a preset picked later would lose to the panel's defaults.
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "controls/catalogue.h"
#include "frei0r/frei0r_params.h"

namespace {

using pelko::ControlCatalogue;
using pelko::kPresetCount;
using pelko::PresetNames;
using pelko::PresetValues;
using pelko::frei0r::ParamInfo;
using pelko::frei0r::ParamKind;

// The shortest text that reads back as the same double, so that a value
// written here is the value the filter compares with.
std::string Num(double v) {
    // The buffer is larger than the longest shortest-form double, 24 characters as in
    // -2.2250738585072014e-308, so the error code needs no test. to_chars writes no terminating
    // zero, so the string is built from the two pointers. It also ignores the locale: 0.5 is
    // written with a point wherever the tool runs, which XML and QML both need.
    char text[40];
    const auto result = std::to_chars(text, text + sizeof text, v);
    return std::string(text, result.ptr);
}

// Escapes one character at a time, so the ampersands of entities added here are never escaped
// again: "a<b" becomes "a&lt;b". The apostrophe is left as it is, so the result fits element text
// and double-quoted attributes but not single-quoted ones. Call it once per text, since a second
// pass would escape the entities.
std::string XmlText(const std::string &s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// Returns the text with its single quotes around it, ready to be put into QML as a literal: it's
// becomes 'it\'s'. Only the quote and the backslash are escaped, so the text must not contain a
// line break.
std::string QmlString(const std::string &s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    return out + "'";
}

// Puts the separator before each item but the first, so there is none at the end: "a" and "b" with
// ", " give "a, b". An empty list gives an empty string.
std::string Join(const std::vector<std::string> &items, const char *sep) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? sep : "") + items[i];
    return out;
}

// The controls a panel shows: every control of the filter but "Hit before
// a cut", which a frei0r host cannot drive.
bool Shown(const ParamInfo &p) { return p.kind == ParamKind::Control && p.row != pelko::row::gPre; }

// Keeps the order of PresetNames, so an entry's position is also its row in PresetValues. The
// Shotcut panel looks up a preset's values by that position.
std::vector<std::string> Presets() { return {PresetNames, PresetNames + kPresetCount}; }

// Writes one parameter element for each table entry the panel holds, in table order. Each case
// opens the element and adds its own attributes and children; the line after the switch adds the
// name and closes it. A case that writes nothing must therefore leave with continue, while one
// that has opened an element must leave with break.
std::string Kdenlive() {
    const std::vector<ParamInfo> &params = pelko::frei0r::Params();
    std::ostringstream x;
    x << "<?xml version=\"1.0\"?>\n<!DOCTYPE kpartgui>\n"
      << "<effect tag=\"frei0r.pelko_crt\" id=\"frei0r.pelko_crt\" type=\"video\" LC_NUMERIC=\"C\">\n"
      << "    <name>Pelko CRT</name>\n"
      << "    <description>A CRT television filmed by a camera: signal, tube, glitches. Every control starts at its "
         "lowest value, one step below its range, where it follows the preset.</description>\n"
      << "    <author>Pelko</author>\n";
    // Kdenlive splits the values at semicolons and the shown names at commas, then pairs them by
    // position. Both lists come from Presets(), so they line up, but a preset name with either
    // character in it would be split in one list and not in the other.
    const std::string list = Join(Presets(), ";"), display = Join(Presets(), ",");
    for (const ParamInfo &p : params) {
        const std::string name = XmlText(p.name);
        switch (p.kind) {
        case ParamKind::Preset:
        case ParamKind::MorphTo:
            // The second preset is the default for the look and the third for the morph target, so
            // the two differ from the start. The Shotcut panel starts a new filter on the same
            // second preset.
            x << "    <parameter type=\"list\" name=\"" << name << "\" default=\""
              << XmlText(PresetNames[p.kind == ParamKind::Preset ? 1 : 2]) << "\" paramlist=\"" << XmlText(list)
              << "\">\n        <paramlistdisplay>" << XmlText(display) << "</paramlistdisplay>\n";
            break;
        case ParamKind::Control: {
            // This continue belongs to the for loop, not the switch: it moves on to the next
            // parameter before an element is opened, so the shared closing tag is skipped too.
            if (!Shown(p)) continue;
            const pelko::ParamSpec &c = ControlCatalogue[p.row];
            // The marker serves as both default and minimum, so the lowest slider position is the
            // one that follows the preset. The comment gives the real range beside it: a control
            // from 0 to 100 with marker -1 gets min and default -1, max 100 and the text "0 to
            // 100; -1 follows the preset."
            const double marker = pelko::frei0r::PresetMarker(p.row);
            x << "    <parameter type=\"animated\" name=\"" << name << "\" default=\"" << Num(marker) << "\" min=\""
              << Num(marker) << "\" max=\"" << Num(c.max) << "\" decimals=\"" << pelko::SliderDecimals(c)
              << "\">\n        <comment>" << XmlText(pelko::GroupNames[c.group]) << ": " << Num(c.min) << " to "
              << Num(c.max) << "; " << Num(marker) << " follows the preset.</comment>\n";
            break;
        }
        case ParamKind::Trigger:
            x << "    <parameter type=\"bool\" name=\"" << name << "\" default=\"0\">\n"
              << "        <comment>A glitch starts on each frame where this turns on.</comment>\n";
            break;
        // Shown as a percentage: Kdenlive divides the panel's number by the factor, so 50% reaches
        // the filter as 0.5.
        case ParamKind::Morph:
            x << "    <parameter type=\"animated\" name=\"" << name
              << "\" default=\"0\" min=\"0\" max=\"100\" factor=\"100\" decimals=\"1\" suffix=\"%\">\n"
              << "        <comment>Blends every control toward the preset in Morph to.</comment>\n";
            break;
        // A fixed parameter has no widget, so the user cannot switch it off and change how the
        // ranges and markers written for the controls are read.
        case ParamKind::Units:
            x << "    <parameter type=\"fixed\" name=\"" << name << "\" default=\"1\">\n";
            break;
        case ParamKind::FrameRate: continue;  // 0, from the spacing of MLT's times
        }
        // Closes the element that the case above opened, so exactly one must be open whenever a
        // case reaches this line.
        x << "        <name>" << name << "</name>\n    </parameter>\n";
    }
    x << "</effect>\n";
    return x.str();
}

// Shotcut's panel holds the main group's controls.
std::vector<const ParamInfo *> MainControls() {
    // The result points into the table behind Params(), so that table must outlive the pointers
    // and not be rebuilt meanwhile. The order is table order, and ShotcutUi uses a control's
    // position here as its number k throughout the panel.
    std::vector<const ParamInfo *> main;
    for (const ParamInfo &p : pelko::frei0r::Params())
        if (Shown(p) && ControlCatalogue[p.row].group == 0) main.push_back(&p);
    return main;
}

// Describes the filter to Shotcut: its service, its panel file and the parameters that can be
// keyframed. The minimum of each parameter is the real one, not the marker, so the keyframe
// curve's scale covers only values the control can really take.
std::string ShotcutMeta() {
    std::ostringstream q;
    q << "import QtQuick 2.0\nimport org.shotcut.qml 1.0\n\nMetadata {\n"
      << "    type: Metadata.Filter\n    name: qsTr(\"Pelko CRT\")\n"
      << "    keywords: qsTr('television analogue tube scanlines glitch retro', 'search keywords for the Pelko CRT "
         "video filter') + ' crt pelko'\n"
      << "    mlt_service: \"frei0r.pelko_crt\"\n    qml: \"ui.qml\"\n\n"
      << "    keyframes {\n        allowAnimateIn: true\n        allowAnimateOut: true\n";
    std::vector<std::string> names;
    for (const ParamInfo *p : MainControls()) names.push_back(QmlString(p->name));
    q << "        simpleProperties: [" << Join(names, ", ") << "]\n        parameters: [\n";
    std::vector<std::string> entries;
    for (const ParamInfo *p : MainControls()) {
        const pelko::ParamSpec &c = ControlCatalogue[p->row];
        // The property must be the filter's own parameter name, unchanged, since the panel reads
        // and sets the control by it. Only the label goes through qsTr, so a translation cannot
        // break the link.
        entries.push_back("            Parameter {\n                name: qsTr(" + QmlString(p->name) +
                          ")\n                property: " + QmlString(p->name) +
                          "\n                isCurve: true\n                minimum: " + Num(c.min) +
                          "\n                maximum: " + Num(c.max) + "\n            }");
    }
    q << Join(entries, ",\n") << "\n        ]\n    }\n}\n";
    return q.str();
}

// Builds the panel in two parts: arrays and functions that refer to a control by its number k,
// then a widget row for each k. The parts agree only because both follow the order of
// MainControls(): names, minimums, maximums, markers, preset columns, slider ids and keyframe ids
// must all be filled in that same order.
std::string ShotcutUi() {
    const std::vector<const ParamInfo *> main = MainControls();
    std::vector<std::string> names, minimums, maximums, markers, presets, rows;
    for (const ParamInfo *p : main) {
        const pelko::ParamSpec &c = ControlCatalogue[p->row];
        names.push_back(QmlString(p->name));
        minimums.push_back(Num(c.min));
        maximums.push_back(Num(c.max));
        markers.push_back(Num(pelko::frei0r::PresetMarker(p->row)));
    }
    for (const std::string &name : Presets()) presets.push_back(QmlString(name));
    for (int k = 0; k < kPresetCount; ++k) {
        std::vector<std::string> values;
        // Here k counts presets, and the inner loop picks only the main controls out of the full
        // preset row. The panel's table therefore has presets down and panel controls across, and
        // its columns are not catalogue rows.
        for (const ParamInfo *p : main) values.push_back(Num(PresetValues[k][p->row]));
        rows.push_back("[" + Join(values, ", ") + "]");
    }
    std::ostringstream q;
    q << "import QtQuick 2.12\nimport QtQuick.Controls 2.12\nimport QtQuick.Layouts 1.12\n"
         "import Shotcut.Controls 1.0 as Shotcut\n\n"
         "// Every control follows the preset while it holds its marker, one step below its range;\n"
         "// its slider then shows the preset's own value. Moving a slider gives the control its own.\n"
         "Shotcut.KeyframableFilter {\n"
      << "    property var presetNames: [" << Join(presets, ", ") << "]\n"
      << "    property var controlNames: [" << Join(names, ", ") << "]\n"
      << "    property var minimums: [" << Join(minimums, ", ") << "]\n"
      << "    property var maximums: [" << Join(maximums, ", ") << "]\n"
      << "    property var markers: [" << Join(markers, ", ") << "]\n"
      << "    // presetValues[p][k]: preset p + 1's value of control k\n"
      << "    property var presetValues: [\n        " << Join(rows, ",\n        ") << "]\n\n";
    // presetIndex falls back to 1, the default preset, when the stored name is not in the list.
    // sliderValue detects a marker by its being below the minimum: with minimum 0 and marker -1,
    // reading -1 returns the current preset's value, while reading 0 returns 0.
    q << "    function presetIndex() {\n"
         "        var i = presetNames.indexOf(filter.get('Preset'));\n"
         "        return i < 0 ? 1 : i;\n    }\n\n"
         "    function sliderValue(k, position) {\n"
         "        var v = filter.getDouble(controlNames[k], position);\n"
         "        return v < minimums[k] ? presetValues[presetIndex()][k] : v;\n    }\n\n"
         "    function sliders() {\n        return [";
    // QML ids cannot be looked up by a computed name, so the generated functions list slider0,
    // slider1 and so on in an array, which the loops over k can index.
    for (size_t k = 0; k < main.size(); ++k) q << (k ? ", " : "") << "slider" << k;
    q << "];\n    }\n\n    function keyframeButtons() {\n        return [";
    for (size_t k = 0; k < main.size(); ++k) q << (k ? ", " : "") << "keyframes" << k;
    // setControls holds blockUpdate while it fills the sliders, because each assignment fires
    // onValueChanged and so updateFilter; a preset value written back that way would replace the
    // marker and end the following. followPreset resets the property before it sets the marker,
    // then refreshes the widgets. A new filter gets its units, preset, trigger and markers before
    // the first refresh, and picking a preset puts every control of the panel back on its marker.
    // The height is 80 plus 30 for each control, so 10 controls give 380.
    q << "];\n    }\n\n"
         "    function setControls() {\n"
         "        var position = getPosition();\n"
         "        blockUpdate = true;\n"
         "        presetCombo.currentIndex = presetIndex();\n"
         "        triggerCheck.checked = filter.getDouble('Trigger glitch') >= 0.5;\n"
         "        for (var k = 0; k < controlNames.length; k++) {\n"
         "            sliders()[k].value = sliderValue(k, position);\n"
         "            keyframeButtons()[k].checked = filter.animateIn <= 0 && filter.animateOut <= 0 && "
         "filter.keyframeCount(controlNames[k]) > 0;\n"
         "        }\n"
         "        blockUpdate = false;\n"
         "        enableControls(isSimpleKeyframesActive());\n    }\n\n"
         "    function enableControls(enabled) {\n"
         "        for (var k = 0; k < controlNames.length; k++)\n"
         "            sliders()[k].enabled = enabled;\n    }\n\n"
         "    function followPreset(k) {\n"
         "        filter.resetProperty(controlNames[k]);\n"
         "        filter.set(controlNames[k], markers[k]);\n"
         "        setControls();\n    }\n\n"
         "    function updateSimpleKeyframes() {\n"
         "        setControls();\n"
         "        for (var k = 0; k < controlNames.length; k++)\n"
         "            updateFilter(controlNames[k], sliders()[k].value, keyframeButtons()[k], null);\n    }\n\n"
         "    keyframableParameters: controlNames\n"
         "    startValues: presetValues[1]\n"
         "    middleValues: presetValues[1]\n"
         "    endValues: presetValues[1]\n"
         "    width: 400\n    height: "
      << 80 + 30 * main.size()
      << "\n    Component.onCompleted: {\n"
         "        if (filter.isNew) {\n"
         "            filter.set('Control units', 1);\n"
         "            filter.set('Preset', presetNames[1]);\n"
         "            filter.set('Trigger glitch', 0);\n"
         "            for (var k = 0; k < controlNames.length; k++)\n"
         "                filter.set(controlNames[k], markers[k]);\n"
         "        }\n"
         "        setControls();\n    }\n\n"
         "    GridLayout {\n        anchors.fill: parent\n        anchors.margins: 8\n        columns: 4\n\n"
         "        Label {\n            text: qsTr('Preset')\n            Layout.alignment: Qt.AlignRight\n        }\n\n"
         "        Shotcut.ComboBox {\n            id: presetCombo\n\n            implicitWidth: 180\n"
         "            model: presetNames\n            Layout.columnSpan: 3\n"
         "            onActivated: {\n"
         "                filter.set('Preset', presetNames[index]);\n"
         "                for (var k = 0; k < controlNames.length; k++) {\n"
         "                    filter.resetProperty(controlNames[k]);\n"
         "                    filter.set(controlNames[k], markers[k]);\n"
         "                }\n"
         "                setControls();\n            }\n        }\n";
    // Each pass emits four items, label, slider, undo button and keyframe button, which fill one
    // row of the four-column grid. Adding or dropping one would shift all the rows after it.
    for (size_t k = 0; k < main.size(); ++k) {
        const pelko::ParamSpec &c = ControlCatalogue[main[k]->row];
        const int decimals = pelko::SliderDecimals(c);
        // The step is one unit of the last decimal shown: 2 decimals take 1 to 0.1 and then 0.01,
        // while 0 decimals leave it at 1.
        double step = 1;
        for (int d = decimals; d > 0; --d) step /= 10;
        const std::string name = QmlString(main[k]->name);
        // The slider starts at the real minimum, so the marker cannot be reached by dragging; the
        // undo button is the way back to following the preset.
        q << "\n        Label {\n            text: qsTr(" << name
          << ")\n            Layout.alignment: Qt.AlignRight\n        }\n\n"
          << "        Shotcut.SliderSpinner {\n            id: slider" << k << "\n\n"
          << "            minimumValue: " << Num(c.min) << "\n            maximumValue: " << Num(c.max)
          << "\n            stepSize: " << Num(step) << "\n            decimals: " << decimals << "\n"
          << "            onValueChanged: updateFilter(" << name << ", value, keyframes" << k
          << ", getPosition())\n        }\n\n"
          << "        Shotcut.UndoButton {\n            onClicked: followPreset(" << k << ")\n        }\n\n"
          << "        Shotcut.KeyframesButton {\n            id: keyframes" << k << "\n\n"
          << "            onToggled: {\n                enableControls(true);\n"
          << "                toggleKeyframes(checked, " << name << ", slider" << k << ".value);\n"
          << "            }\n        }\n";
    }
    // The last item takes up the spare height and keeps the rows together at the top. The
    // producer's position is watched as well as the filter, because a keyframed control has a
    // different value at each position and the sliders must show the current one.
    q << "\n        Label {\n            text: qsTr('Trigger glitch')\n            Layout.alignment: Qt.AlignRight\n"
         "        }\n\n"
         "        CheckBox {\n            id: triggerCheck\n\n            Layout.columnSpan: 3\n"
         "            onClicked: filter.set('Trigger glitch', checked ? 1 : 0)\n        }\n\n"
         "        Item {\n            Layout.fillHeight: true\n        }\n    }\n\n"
         "    Connections {\n        function onChanged() {\n            setControls();\n        }\n\n"
         "        function onInChanged() {\n            updateSimpleKeyframes();\n        }\n\n"
         "        function onOutChanged() {\n            updateSimpleKeyframes();\n        }\n\n"
         "        function onAnimateInChanged() {\n            updateSimpleKeyframes();\n        }\n\n"
         "        function onAnimateOutChanged() {\n            updateSimpleKeyframes();\n        }\n\n"
         "        function onPropertyChanged(name) {\n            setControls();\n        }\n\n"
         "        target: filter\n    }\n\n"
         "    Connections {\n        function onPositionChanged() {\n            setControls();\n        }\n\n"
         "        target: producer\n    }\n}\n";
    return q.str();
}

bool Write(const std::filesystem::path &path, const std::string &text) {
    // Written beside and renamed, so a failed run leaves no half file.
    const std::filesystem::path part = path.string() + ".part";
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out << text;
        // Closed before the test because buffered text may only reach the disk here: a full disk
        // can first show up as a failed close.
        out.close();
        if (!out) {
            std::cerr << "pelko_panels: cannot write " << part << ": " << std::strerror(errno) << "\n";
            return false;
        }
    }
    std::error_code error;
    // The part file lies in the same folder as its target, so the rename stays within one file
    // system and replaces an existing panel in one step.
    std::filesystem::rename(part, path, error);
    if (error) {
        std::cerr << "pelko_panels: cannot rename " << part << " to " << path << ": " << error.message() << "\n";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    // A leading dash is taken for an option, so --help prints the usage and ends with 2 instead of
    // making a folder of that name. An empty argument passes and means the current folder.
    if (argc != 2 || argv[1][0] == '-') {
        std::cerr << "usage: pelko_panels OUT_DIR\n"
                     "Writes OUT_DIR/frei0r_pelko_crt.xml (Kdenlive) and OUT_DIR/pelko_crt/meta.qml and ui.qml "
                     "(Shotcut) for the frei0r filter.\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code error;
    // Creates OUT_DIR as well if needed, and folders that already exist are no error, so the tool
    // can be run again over its own output.
    std::filesystem::create_directories(dir / "pelko_crt", error);
    if (error) {
        std::cerr << "pelko_panels: cannot make " << (dir / "pelko_crt") << ": " << error.message() << "\n";
        return 1;
    }
    // The first failure stops the rest, and files written before it stay in place. Write has
    // already printed the reason, so only the exit code is left to set: 1 here, against 2 for
    // wrong usage.
    const bool ok = Write(dir / "frei0r_pelko_crt.xml", Kdenlive()) &&
                    Write(dir / "pelko_crt" / "meta.qml", ShotcutMeta()) &&
                    Write(dir / "pelko_crt" / "ui.qml", ShotcutUi());
    return ok ? 0 : 1;
}
