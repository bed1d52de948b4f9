#include "vornel/ir/package.hpp"
