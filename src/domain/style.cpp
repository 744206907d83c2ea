/*
 * Builds the caption look that a default CaptionConfig starts with.
 */
#include "domain/style.h"

namespace vorlane::domain {

CaptionStyle default_caption_style() {
    CaptionStyle style;
    style.base.font = "Anton";
    style.base.weight = 400;
    style.base.uppercase = true;
    style.base.color = "#ffffff";
    style.base.outline = TextOutline{.width = 0.06, .color = "#000000"};
    style.base.shadow = TextShadow{.offset = 0.03, .color = "#000000", .opacity = 0.5};
    style.base.tracking = 0.01;
    // Sets the colour alone; outline, box and size scale stay absent and are left out when
    // written.
    style.active = CaptionActive{.color = "#ffd60a"};
    return style;
}

}  // namespace vorlane::domain
