#pragma once

class QMainWindow;
class QWidget;

namespace tembro::player {
class Player;
}

namespace tembro::ui {

// Object name of the output choice.
inline constexpr char kOutputChoice[] = "outputChoice";
// A property of the choice box: the text of the entry in force, which lags
// the box's current entry while a pick is being put into effect.
inline constexpr char kChosenProperty[] = "chosen";
// A property of the choice box: how many fresh lists of destinations it has
// received (the popup may open before the one it asked for, on a slow layer).
inline constexpr char kListsProperty[] = "lists";

// Roles of the choice's entries: the kind (deliver::Choice::Kind as int), and
// for a destination its name and layer.
inline constexpr int kChoiceKindRole = 0x0100;  // Qt::UserRole
inline constexpr int kChoiceNameRole = 0x0101;
inline constexpr int kChoiceLayerRole = 0x0102;
inline constexpr int kChoiceAddressRole = 0x0103;

// The row "Output:" with the choice of where the music goes besides the
// virtual port: "Built-in synthesizer" (saying why when it cannot play), the
// MIDI destinations (listed afresh each time the choice is opened) and "Only
// the Tembro port". What goes wrong later (a lost audio device, a destination
// that cannot be opened) is said in `window`'s status line (its status bar,
// the one the MIDI output's notices use). Listens to the player's synthesizer
// status and choices while the widget lives; call the player's Start
// afterwards.
QWidget* BuildOutputChoice(QMainWindow* window, player::Player& player);

}  // namespace tembro::ui
