#pragma once

#include <QObject>

namespace quorveline::app::testing {

// The first descendant of `root` that is a `View`. The views declare no
// meta-object of their own, so findChild<View*> takes any widget of their Qt
// base class (the scroll area a window wraps its content in, for one); the
// C++ type tells them apart.
template <class View>
View* findView(const QObject* root) {
    for (QObject* child : root->findChildren<QObject*>()) {
        if (auto* view = dynamic_cast<View*>(child))
            return view;
    }
    return nullptr;
}

}  // namespace quorveline::app::testing
