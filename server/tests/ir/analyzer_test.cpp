#include "vornel/ir/analyzer.hpp"
