#include "vornel/ir/selectors.hpp"
