#pragma once

#include <QString>

namespace prane {

// The app's own look for the plain Qt controls that stand beside the kit's sketched ones (push and
// tool buttons, text fields, check boxes, sliders, progress bars, and the alerts' buttons): Fusion
// drawn in the kit's palette and font, with the kit's radii and an accent focus ring, light and dark.
// Kit fields laid on a sketched card (sketchField) keep no frame of their own.
namespace ApplicationStyle {
    // The application style sheet for the current theme.
    QString styleSheet();
    // Gives the application Fusion, the kit's palette, font and style sheet, and renews them on every
    // theme change. Later calls do nothing.
    void install();
}

}
