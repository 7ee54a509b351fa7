#include "web/ApiRoutes.h"

namespace quorvel {

// The routes are filled in route by route; until then every key answers {}.
void ApiRoutes::get(const ApiRequest&, ApiAnswer&) { (void)app_; }

void ApiRoutes::post(const ApiRequest&, ApiAnswer&) {}

}  // namespace quorvel
