/*
 * Raises a per-thread flag for a scope's lifetime and restores its earlier value, so scopes nest.
 */
#include "src/products/vykEngine/modulators/UserControls.h"

namespace Vyk {
namespace UserControls {

namespace {

thread_local bool asBefore = false;

}  // namespace

bool answerAsBefore() { return asBefore; }

AsBefore::AsBefore() : was(asBefore) { asBefore = true; }

AsBefore::~AsBefore() { asBefore = was; }

}  // namespace UserControls
}  // namespace Vyk
