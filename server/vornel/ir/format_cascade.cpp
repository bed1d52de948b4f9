#include "vornel/ir/format_cascade.hpp"
