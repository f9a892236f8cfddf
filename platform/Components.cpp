/*
 * Keeps both ends of the ownership link in step: construction appends a component to its owner's
 * list, and destruction takes it out again and clears the link in whatever it still owned.
 */
#include "platform/Components.h"

#include <algorithm>

#include "platform/StrUtils.h"
#include "platform/SysUtils.h"

namespace corvale {

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
    if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
    if (FOwner) std::erase(FOwner->FComponents, this);
    // Components that outlive their owner simply stop being found through it.
    for (TComponent* c : FComponents) c->FOwner = nullptr;
}

TComponent* TComponent::Components(int index) const {
    Assert(index >= 0 && index < ComponentCount(), "Components", __LINE__);
    return FComponents[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
    // A component starts with an empty name, so without this test an empty search could return an
    // unnamed one.
    if (name.empty()) return nullptr;
    auto it = std::find_if(FComponents.begin(), FComponents.end(),
                           [&](const TComponent* c) { return SameText(c->Name(), name); });
    return it == FComponents.end() ? nullptr : *it;
}

}  // namespace corvale
