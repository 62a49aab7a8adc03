#include "qorlib/src/data/qorarena.hpp"
