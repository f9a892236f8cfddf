/*
 * Checks the component tree and the menus built on it: lookup by name, lifetime, child order,
 * clicks, radio groups and accelerator keys. Two relations run side by side: a parent item holds
 * its children and their order, while an owner merely lists components so that FindComponent can
 * reach them. AddItem sets up both and hands back a plain pointer for the checks. The accelerator
 * tests write captions, let InsertAccelerators rewrite them in place and read them back.
 */
#include "platform/Menus.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace corvale {
namespace {

// The parent takes over the item through the unique_ptr, so the returned pointer is valid as long
// as the parent keeps it. The owner may be null; it serves lookup by name and does not hold the
// memory.
TMenuItem* AddItem(TMenuItem& parent, TComponent* owner, const std::string& name, const std::string& caption = "") {
    auto item = std::make_unique<TMenuItem>(owner);
    item->SetName(name);
    item->SetCaption(caption);
    return parent.Add(std::move(item));
}

TEST(Components, FindComponentIgnoresLetterCase) {
    TComponent form;
    TMainMenu menu(&form);
    menu.SetName("MainMenu1");
    TMenuItem* value = AddItem(menu.Items(), &form, "CFixedValue");
    TMenuItem* zip = AddItem(menu.Items(), &form, "Zip1");
    // Letter case is ignored but the length is not: a missing last letter or a trailing space
    // finds nothing, and neither does an empty name.
    struct Case {
        const char* name;
        TComponent* found;
    } cases[] = {
        {"CFixedValue", value}, {"cfixedvalue", value}, {"CFIXEDVALUE", value}, {"zIP1", zip},
        {"MainMenu1", &menu},   {"CFixedValu", nullptr}, {"CFixedValue ", nullptr}, {"", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(form.FindComponent(c.name), c.found);
    }
    // The unnamed root item belongs to the menu, not to the form.
    EXPECT_EQ(form.ComponentCount(), 3);
}

TEST(Components, DestroyedComponentsLeaveTheirOwner) {
    auto form = std::make_unique<TComponent>();
    TMenu menu(form.get());
    AddItem(menu.Items(), form.get(), "Kept");
    {
        // A component on the stack registers with its owner too and has to sign off when the block
        // ends, or the form would keep a dangling pointer.
        TMenuItem loose(form.get());
        loose.SetName("Loose");
        EXPECT_EQ(form->FindComponent("loose"), &loose);
    }
    EXPECT_EQ(form->FindComponent("Loose"), nullptr);
    // The menu and "Kept" remain.
    EXPECT_EQ(form->ComponentCount(), 2);
    // Here the owner dies before the components it lists. They live on, held by the stack and by
    // the menu, so their owner pointers must be cleared for their own destructors to run later.
    form.reset();
    EXPECT_EQ(menu.Owner(), nullptr);
    EXPECT_EQ(menu.Items().Items(0)->Owner(), nullptr);
}

TEST(Menus, ChildrenKeepOrderAndParent) {
    TMenu menu;
    TMenuItem& root = menu.Items();
    TMenuItem* b = AddItem(root, nullptr, "b");
    TMenuItem* d = AddItem(root, nullptr, "d");
    // Inserting at 0 turns b, d into a, b, d; inserting at 2 then gives a, b, c, d. Later items
    // move up by one.
    TMenuItem* a = root.Insert(0, std::make_unique<TMenuItem>());
    TMenuItem* c = root.Insert(2, std::make_unique<TMenuItem>());
    TMenuItem* inner = AddItem(*c, nullptr, "inner");
    const std::vector<TMenuItem*> expected = {a, b, c, d};
    ASSERT_EQ(root.Count(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(root.Items(i), expected[static_cast<size_t>(i)]);
        EXPECT_EQ(root.IndexOf(expected[static_cast<size_t>(i)]), i);
        EXPECT_EQ(root.Items(i)->Parent(), &root);
    }
    EXPECT_EQ(inner->Parent(), c);
    // IndexOf looks at direct children, so a grandchild gives -1.
    EXPECT_EQ(root.IndexOf(inner), -1);
    EXPECT_EQ(root.Parent(), nullptr);
}

TEST(Menus, ClickTogglesAutoCheckBeforeTheHandler) {
    struct Case {
        bool autoCheck;
        bool radio;
        bool checkedBefore;
        bool checkedInHandler;
    } cases[] = {
        {true, false, true, false},
        {true, false, false, true},
        {false, false, true, true},
        {false, false, false, false},
        {true, true, true, false},  // a checked radio item unchecks itself; handlers re-check it
        {true, true, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.autoCheck << c.radio << c.checkedBefore);
        TMenu menu;
        TMenuItem* item = AddItem(menu.Items(), nullptr, "item");
        item->SetAutoCheck(c.autoCheck);
        item->SetRadioItem(c.radio);
        item->SetChecked(c.checkedBefore);
        std::vector<bool> seen;
        TComponent* sender = nullptr;
        item->SetOnClick([&](TComponent* s) {
            sender = s;
            // The state is recorded during the call, which shows that the toggle came first.
            // Comparing the whole vector also proves that the handler ran exactly once.
            seen.push_back(item->Checked());
        });
        item->Click();
        EXPECT_EQ(seen, std::vector<bool>{c.checkedInHandler});
        EXPECT_EQ(sender, item);
        EXPECT_EQ(item->Checked(), c.checkedInHandler);
    }
}

TEST(Menus, CheckingARadioItemUnchecksItsRadioSiblingsOfTheSameGroup) {
    TMenu menu;
    TMenuItem* group = AddItem(menu.Items(), nullptr, "group");
    TMenuItem* a = AddItem(*group, nullptr, "a");
    TMenuItem* b = AddItem(*group, nullptr, "b");
    TMenuItem* plain = AddItem(*group, nullptr, "plain");
    TMenuItem* otherGroup = AddItem(*group, nullptr, "otherGroup");
    TMenuItem* cousin = AddItem(menu.Items(), nullptr, "cousin");
    for (TMenuItem* item : {a, b, otherGroup, cousin}) item->SetRadioItem(true);
    // The group must be set before the items are checked. While both still shared the default
    // group, checking otherGroup would uncheck a.
    otherGroup->SetGroupIndex(1);
    for (TMenuItem* item : {a, plain, otherGroup, cousin}) item->SetChecked(true);

    // Of the four checked items, a alone is a radio item with the same parent and group as b. The
    // others each differ in one respect: plain is no radio item, otherGroup has another index,
    // cousin another parent.
    b->SetChecked(true);
    EXPECT_FALSE(a->Checked());
    EXPECT_TRUE(b->Checked());
    EXPECT_TRUE(plain->Checked());
    EXPECT_TRUE(otherGroup->Checked());
    EXPECT_TRUE(cousin->Checked());

    // Unchecking checks nothing else; checking a plain item touches no sibling.
    b->SetChecked(false);
    plain->SetChecked(true);
    EXPECT_FALSE(a->Checked());
    EXPECT_FALSE(b->Checked());
    EXPECT_TRUE(otherGroup->Checked());
}

TEST(Menus, AcceleratorOf) {
    // "&&" stands for a literal '&' and is skipped as a pair, so "&&&X" is a literal '&' followed
    // by the accelerator X. The result is in lower case, and 0 means none, as for a lone '&' at
    // the end.
    struct Case {
        const char* caption;
        char accelerator;
    } cases[] = {
        {"&File", 'f'}, {"F&ormat", 'o'}, {"&&x", 0}, {"&&&X", 'x'}, {"a&", 0}, {"plain", 0}, {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        EXPECT_EQ(AcceleratorOf(c.caption), c.accelerator);
    }
}

// Captions are served in order, and each takes its first ASCII letter or digit still free on the
// level, regardless of case. After "Fixed" has f, "Format" gets o and "filter" gets i. With s and
// a reserved, "Save" gets v. A caption with nothing free, such as the later "A", stays as it is,
// as do the dashes. The bytes of "é" are passed over, so a '&' can't split a character.
TEST(Menus, InsertAcceleratorsPerLevel) {
    struct Case {
        std::vector<std::string> captions;
        std::vector<std::string> expected;
    } cases[] = {
        {{"batch", "24BitsBitmap", "8BitsBitmap", "Options"}, {"&batch", "&24BitsBitmap", "&8BitsBitmap", "&Options"}},
        {{"Fixed", "1100", "-", "Format", "filter", "3"}, {"&Fixed", "&1100", "-", "F&ormat", "f&ilter", "&3"}},
        // Accelerators already there are kept and reserved before any is added.
        {{"Save", "&Stop", "S&ave"}, {"Sa&ve", "&Stop", "S&ave"}},
        {{"Abc", "abd", "A", "a"}, {"&Abc", "a&bd", "A", "a"}},
        {{"&&x", "a&&b"}, {"&&&x", "&a&&b"}},
        {{"", "--", "\xC3\xA9t\xC3\xA9", "\xC3\xA9" "1"}, {"", "--", "\xC3\xA9&t\xC3\xA9", "\xC3\xA9&1"}},
    };
    for (const auto& c : cases) {
        TMenu menu;
        for (const auto& caption : c.captions) AddItem(menu.Items(), nullptr, "", caption);
        InsertAccelerators(menu.Items());
        std::vector<std::string> result;
        for (int i = 0; i < menu.Items().Count(); ++i) result.push_back(menu.Items().Items(i)->Caption());
        EXPECT_EQ(result, c.expected);
        // Running it again must change nothing: existing accelerators are kept, and captions left
        // without one still find no free letter.
        InsertAccelerators(menu.Items());
        for (int i = 0; i < menu.Items().Count(); ++i)
            EXPECT_EQ(menu.Items().Items(i)->Caption(), c.expected[static_cast<size_t>(i)]) << "second pass";
    }
}

TEST(Menus, InsertAcceleratorsTreatsEachSubmenuOnItsOwn) {
    TMenu menu;
    TMenuItem* alpha = AddItem(menu.Items(), nullptr, "", "Alpha");
    TMenuItem* again = AddItem(*alpha, nullptr, "", "Alpha");
    TMenuItem* apple = AddItem(*alpha, nullptr, "", "Apple");
    TMenuItem* deep = AddItem(*apple, nullptr, "", "Alpha");
    // One call on the root covers the nested levels. "Alpha" can have A on three levels, since
    // letters are reserved per level; "Apple" shares its level with an "Alpha" and falls back to
    // p.
    InsertAccelerators(menu.Items());
    EXPECT_EQ(alpha->Caption(), "&Alpha");
    EXPECT_EQ(again->Caption(), "&Alpha");
    EXPECT_EQ(apple->Caption(), "A&pple");
    EXPECT_EQ(deep->Caption(), "&Alpha");
}

}  // namespace
}  // namespace corvale
