/*
 * Builds the main window: creates the controls at placeholder size, stacks them vertically by
 * measured heights, fills the fill type list, adds the menus, then resizes the window to fit.
 * requiredHeight turns toolkit font and edge metrics into unit heights. stackControls places
 * controls top to bottom using each one's actual height after the move. Layout runs after creation
 * and reads metrics per control id.
 */
#include "ui/main_window.h"

#include <algorithm>

#include "engine/fill_type.h"
#include "platform/units.h"
#include "ui/identifiers.h"

using platform::ControlKind;
using platform::Rect;

namespace {

constexpr int mainWindowLeft = 100;
constexpr int mainWindowTop = 100;
constexpr int clientWidth = 300;
constexpr int controlLeft = 10;
constexpr int controlWidth = 280;
constexpr int groupGap = 10;
constexpr int startButtonHeight = 40;

// A null text marks the directory line, whose text is built from the output directory at run time.
struct ControlSpec {
    int id;
    ControlKind kind;
    const wchar_t* text;
};

// Creation order, which is also the Tab order.
constexpr ControlSpec creationOrder[] = {
    {ids::sizeLabel, ControlKind::TextLine, L"SIZE PER FILE (MB)"},
    {ids::sizeField, ControlKind::EditField, L"100"},
    {ids::countLabel, ControlKind::TextLine, L"NUMBER OF FILES"},
    {ids::fillTypeLabel, ControlKind::TextLine, L"FILL TYPE"},
    {ids::statusLine, ControlKind::TextLine, L"STATUS"},
    {ids::directoryLine, ControlKind::ReadOnlyLine, nullptr},  // "DIRECTORY: " + directory
    {ids::startButton, ControlKind::PushButton, L"GO"},
    {ids::fillTypeList, ControlKind::DropDownList, L""},
    {ids::countField, ControlKind::EditField, L"100"},
};

HeightMetrics measure(const platform::Toolkit& toolkit, int controlId) {
    HeightMetrics metrics;
    metrics.dpiY = toolkit.dpiY();
    metrics.textHeightPixels = toolkit.textHeightPixels(controlId);
    metrics.hgHeightPixels = toolkit.hgHeightPixels(controlId);
    metrics.edgeHeightPixels = toolkit.edgeHeightPixels();
    return metrics;
}

// The push button gets a fixed 40-unit height; every other kind is sized from its measured
// metrics.
int askedHeight(const platform::Toolkit& toolkit, int controlId, ControlKind kind) {
    if (kind == ControlKind::PushButton) return startButtonHeight;
    return requiredHeight(kind, measure(toolkit, controlId));
}

ControlKind kindOf(int controlId) {
    for (const ControlSpec& spec : creationOrder) {
        if (spec.id == controlId) return spec.kind;
    }
    return ControlKind::TextLine;
}

int layOutControls(platform::Toolkit& toolkit) {
    // Layout order: each label flush on top of what it names, groups 10 apart.
    const std::pair<int, int> layoutOrder[] = {
        {ids::sizeLabel, 0},          {ids::sizeField, 0},
        {ids::countLabel, groupGap},  {ids::countField, 0},
        {ids::fillTypeLabel, groupGap}, {ids::fillTypeList, 0},
        {ids::startButton, groupGap}, {ids::directoryLine, groupGap},
        {ids::statusLine, groupGap},
    };
    std::vector<StackEntry> stack;
    for (const auto& [id, gap] : layoutOrder) {
        stack.push_back({id, gap, askedHeight(toolkit, id, kindOf(id))});
    }
    // Stacking starts groupGap from the top, so the first label sits 10 units down.
    return stackControls(stack, groupGap, [&toolkit](int id, int y, int height) {
        toolkit.moveControl(id, Rect{controlLeft, y, controlWidth, height});
        // The callback returns the height the toolkit actually gave the control, so the next
        // control follows the real bottom rather than the asked height.
        return toolkit.controlRect(id).height;
    });
}

}  // namespace

// Sums pixels per kind, then converts to units at dpiY; e.g. an edit field with hgHeightPixels 16
// and edgeHeightPixels 2 needs 16 + 4 = 20 pixels.
int requiredHeight(ControlKind kind, const HeightMetrics& metrics) {
    int pixels = 0;
    switch (kind) {
        case ControlKind::TextLine:
            pixels = metrics.textHeightPixels + 2;
            break;
        case ControlKind::EditField:
        case ControlKind::ReadOnlyLine:
            pixels = metrics.hgHeightPixels + 2 * metrics.edgeHeightPixels;
            break;
        // Drop-down lists are at least 21 units tall, or their text height plus 8 units if that is
        // larger.
        case ControlKind::DropDownList:
            pixels = std::max(metrics.hgHeightPixels + platform::unitsToPixels(8, metrics.dpiY),
                              platform::unitsToPixels(21, metrics.dpiY));
            break;
        default:
            pixels = metrics.textHeightPixels;
            break;
    }
    return platform::pixelsToUnits(pixels, metrics.dpiY);
}

int stackControls(const std::vector<StackEntry>& stack, int top,
                  const std::function<int(int controlId, int y, int height)>& place) {
    int y = top;
    int bottom = top;
    for (std::size_t i = 0; i < stack.size(); ++i) {
        // The first entry's gapAbove is ignored. E.g. top 10, heights 13 and 20, no gaps: the
        // controls span 10 to 23 and 23 to 43, and 43 is returned.
        if (i > 0) y = bottom + stack[i].gapAbove;
        bottom = y + place(stack[i].controlId, y, stack[i].height);
    }
    return bottom;
}

// Adds the menu bar height and a 10-unit bottom margin below the status line.
int mainWindowClientHeight(int statusLineBottom, int menuBarHeightUnits) {
    return statusLineBottom + menuBarHeightUnits + 10;
}

void buildMainWindow(platform::Toolkit& toolkit, const std::wstring& outputDirectory) {
    platform::WindowSpec window;
    window.title = mainWindowTitle;
    window.clientWidth = clientWidth;
    // Placeholder height; placeWindow sets the real one at the end, once the layout is known.
    window.clientHeight = 300;
    window.x = mainWindowLeft;
    window.y = mainWindowTop;
    toolkit.createWindow(ids::mainWindow, window);

    for (const ControlSpec& spec : creationOrder) {
        const std::wstring text =
            spec.text ? std::wstring(spec.text) : directoryLinePrefix + outputDirectory;
        // Controls start as 1x1 at the origin; layOutControls moves and sizes them.
        toolkit.createControl(ids::mainWindow, spec.id, spec.kind, text, Rect{0, 0, 1, 1});
    }

    const int statusLineBottom = layOutControls(toolkit);

    // Each item goes to the top, so the list shows them in reverse.
    for (const std::wstring& item : fillTypeListTexts()) {
        toolkit.insertListItem(ids::fillTypeList, 0, item);
    }
    toolkit.startTimer(ids::mainWindow, ids::statusTimer, 200);
    // Selects by text, so the first entry of fillTypeListTexts is chosen even though it is shown
    // last.
    toolkit.selectListItem(ids::fillTypeList, fillTypeListTexts().front());

    toolkit.addMenu(ids::mainWindow, ids::mainMenu, L"Settings", ids::outputDirectoryItem,
                    L"Output Directory");
    toolkit.addMenu(ids::mainWindow, ids::mainMenu, L"?", ids::helpAboutItem, L"Help/About");

    const int menuBarHeight =
        platform::pixelsToUnits(toolkit.menuBarHeightPixels(), toolkit.dpiY());
    toolkit.placeWindow(ids::mainWindow, mainWindowLeft, mainWindowTop, clientWidth,
                        mainWindowClientHeight(statusLineBottom, menuBarHeight));
}
