#pragma once

#include <QObject>
#include <QString>

#include <stdexcept>
#include <string>

// The widget of that class and object name under `parent`, as the layout file must provide it.
template <class T>
T* required_child(QObject* parent, const char* name)
{
    T* child = parent->findChild<T*>(QString::fromLatin1(name));
    if (!child)
        throw std::runtime_error(std::string("The layout file has no ") + T::staticMetaObject.className() +
                                 " called \"" + name + "\" on the screen \"" + parent->objectName().toStdString() +
                                 "\".");
    return child;
}
