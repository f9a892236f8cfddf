#include "platform/Components.h"

#include <algorithm>
#include <cctype>

#include "platform/SysUtils.h"

namespace corvale {

TComponent::TComponent(TComponent* owner) : FOwner(owner) {
    if (FOwner) FOwner->FComponents.push_back(this);
}

TComponent::~TComponent() {
    if (FOwner) std::erase(FOwner->FComponents, this);
    for (TComponent* c : FComponents) c->FOwner = nullptr;
}

TComponent* TComponent::Components(int index) const {
    Assert(index >= 0 && index < ComponentCount(), "Components", __LINE__);
    return FComponents[static_cast<size_t>(index)];
}

TComponent* TComponent::FindComponent(const std::string& name) const {
    if (name.empty()) return nullptr;
    auto same = [&](const TComponent* c) {
        return std::equal(c->Name().begin(), c->Name().end(), name.begin(), name.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    auto it = std::find_if(FComponents.begin(), FComponents.end(), same);
    return it == FComponents.end() ? nullptr : *it;
}

}  // namespace corvale
