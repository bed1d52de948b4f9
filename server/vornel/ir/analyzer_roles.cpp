#include "vornel/ir/analyzer_roles.hpp"
