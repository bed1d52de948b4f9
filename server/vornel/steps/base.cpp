#include "vornel/steps/base.hpp"

namespace vornel::steps::base {

OJson Reconciler::reconcile(const fs::path& target, const OJson& spec) const {
  OJson plan = OJson::array();
  for (const auto& step : steps_) {
    for (auto& entry : step->run(target, spec)) plan.push_back(std::move(entry));
  }
  return plan;
}

}  // namespace vornel::steps::base
