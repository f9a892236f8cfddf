// Components: the named parts of a window. A form finds its components by
// name (the settings loader does), so every component may register with an
// owner. Registration is for lookup only; memory belongs to whoever holds the
// object (a form's members, a parent menu item).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace corvale {

class TComponent;

// The event every click, execute and change handler receives.
using TNotifyEvent = std::function<void(TComponent* Sender)>;

class TComponent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    const std::string& Name() const { return FName; }
    void SetName(std::string name) { FName = std::move(name); }
    int Tag() const { return FTag; }
    void SetTag(int tag) { FTag = tag; }

    TComponent* Owner() const { return FOwner; }
    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* Components(int index) const;
    // The first registered component whose name equals name, letters compared
    // without regard to case (ASCII); nullptr for none or an empty name.
    TComponent* FindComponent(const std::string& name) const;

private:
    std::string FName;
    int FTag = 0;
    TComponent* FOwner;
    std::vector<TComponent*> FComponents;  // in order of registration
};

}  // namespace corvale
