#include "vornel/ir/models.hpp"
