#pragma once

#include "text/failure_text.h"

#include <QObject>
#include <QString>

// The widget of that class and object name under `parent`, as the layout file must provide it;
// throws FailureError without it.
template <class T>
T* required_child(QObject* parent, const char* name)
{
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    if (!child)
        throw FailureError({.failure = Failure::LayoutLacksWidget,
                            .detail = QString::fromLatin1(T::staticMetaObject.className()),
                            .name = QString::fromLatin1(name),
                            .screen = parent->objectName()});
    return child;
}
