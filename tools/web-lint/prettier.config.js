// Prettier for the page's scripts, the OCR workers and these tools, in the
// style they were written in; scripts/check-format runs it (--fix writes).
'use strict';

module.exports = {
  printWidth: 120,
  singleQuote: true,
  trailingComma: 'none',
  endOfLine: 'lf'
};
