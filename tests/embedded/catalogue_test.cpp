#include "tests/embedded/engine_fixture.h"
