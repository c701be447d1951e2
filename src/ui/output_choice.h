#pragma once

class QWidget;

namespace tembro::midi {
class Routing;
}

namespace tembro::ui {

// Object names of the output choice's widgets.
inline constexpr char kOutputChoice[] = "outputChoice";
inline constexpr char kOutputStatus[] = "outputStatus";
// A property of the choice box: the text of the entry in force, which lags
// the box's current entry while a pick is being put into effect.
inline constexpr char kChosenProperty[] = "chosen";

// Roles of the choice's entries: the kind (midi::Choice::Kind as int), and
// for a destination its name and layer.
inline constexpr int kChoiceKindRole = 0x0100;  // Qt::UserRole
inline constexpr int kChoiceNameRole = 0x0101;
inline constexpr int kChoiceLayerRole = 0x0102;

// The row "Output:" with the choice of where the music goes besides the
// virtual port: "Built-in synthesizer" (saying why when it cannot play), the
// MIDI destinations (listed afresh each time the choice is opened) and "Only
// the Tembro port"; beneath it a status line for what went wrong (empty and
// hidden otherwise). Sets the routing's OnSynthStatus and OnChoice; call the
// routing's Start afterwards. `routing` must outlive the widget or be
// destroyed after it (later notices are then dropped).
QWidget* BuildOutputChoice(midi::Routing& routing);

}  // namespace tembro::ui
