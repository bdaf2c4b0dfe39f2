#pragma once

namespace prane {

// The app's own look for the plain Qt controls that stand beside the kit's sketched ones (push and
// tool buttons, text fields, check boxes, sliders, rules, and the alerts' buttons): drawn by
// SketchedControlStyle in the kit's palette and font, light and dark, with the one focus ring of
// FocusRing. Kit fields laid on a sketched card (sketchField) keep no frame of their own.
namespace ApplicationStyle {
    // Gives the application the sketched style, the kit's palette and font and the focus ring, and
    // renews the palette on every theme change. Later calls do nothing.
    void install();
}

}
