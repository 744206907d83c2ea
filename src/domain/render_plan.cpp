#include "domain/render_plan.h"

namespace vorlane::domain::plan {

Expected<std::string, Error> write_storable(const RenderPlan& plan) {
    std::string text = json::write(plan);
    // A number that is not finite is written as null, which only an optional
    // member reads back; a plan kept in that form would never read again.
    auto back = json::read_text<RenderPlan>(text);
    if (!back)
        return unexpected(Error::json("render plan holds a number that is not finite: " +
                                      back.error().message));
    return text;
}

}  // namespace vorlane::domain::plan
