/*
 * Builds every font through one function that settles size and weight; the monospaced one then
 * swaps the family.
 */
#include "ui/design/TWFonts.h"

namespace TWFonts {

QFont system(int pixels, QFont::Weight weight)
{
    QFont font(family);
    font.setPixelSize(pixels);
    // Medium (500) lies below DemiBold (600), so it becomes Normal.
    font.setWeight(weight >= QFont::DemiBold ? QFont::Bold : QFont::Normal);
    return font;
}

QFont monospaced(int pixels, QFont::Weight weight)
{
    QFont font = system(pixels, weight);
    font.setFamily(monospacedFamily);
    font.setFixedPitch(true);
    return font;
}

QFont platformDefault()
{
    return system(13);
}

QFont caption()
{
    return system(10);
}

} // namespace TWFonts
