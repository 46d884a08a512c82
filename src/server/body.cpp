// Reading a JSON request body. A field that is missing or null is "not given", so a change record
// can say "leave this setting alone" field by field.
#include "core/json.h"
#include "server/routes.h"

namespace quorvane::server {

Body::Body(std::shared_ptr<const core::Value> json) : core::Fields(*json, {}), json_(std::move(json)) {}

Body::Body() : Body(std::make_shared<const core::Value>(core::Value::object())) {}

core::Result<Body> Body::Read(const Request& req) {
  if (req.BodyText().empty()) return Body();
  auto j = core::ParseJSON(req.BodyText());
  if (!j) return j.error();
  if (!j->is_object() && !j->is_null()) {
    return core::Error::New(std::string("json: cannot unmarshal ") + j->type_name() + " into the request body");
  }
  return Body(std::make_shared<const core::Value>(std::move(*j)));
}

}  // namespace quorvane::server
