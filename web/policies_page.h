// The console's policies page, read-only: the stored storage policies with their criteria, and
// for the one asked for (?name=...) what it would select before anyone runs it, as tables and
// SVG charts. Called from many threads at once; each request opens its own connection.
#pragma once

#include "web/pages.h"

namespace tarn::web {

// GET /policies and /policies?name=NAME.
WebResponse policiesPage(const Settings& settings, const WebRequest& request);

}  // namespace tarn::web
