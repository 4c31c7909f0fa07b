#pragma once
// A list data source whose rows are texts (IAbstractDataSource.h has the
// count and the size notifications).

#include "src/vstkit/IAbstractDataSource.h"

#include <string>

namespace Corvane {

class IAbstractTextDataSource : public IAbstractDataSource {
public:
    // The text of row `row` (0 .. getNumberOfItems() - 1).
    virtual std::string getRowText(int row) const = 0;
};

}  // namespace Corvane
