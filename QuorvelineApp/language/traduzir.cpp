/*
 * Looks texts up under one fixed context; Qt returns the Portuguese text itself when nothing
 * matches.
 */
#include "QuorvelineApp/language/traduzir.h"

#include <QCoreApplication>

namespace quorveline::app {

QString traduzir(const char* portuguese) {
    return QCoreApplication::translate("Quorveline", portuguese);
}

}  // namespace quorveline::app
