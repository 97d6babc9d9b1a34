// The JSON container shells: the product exports their destructors, virtual tables and type records
// as weak dynamic symbols, so that they merge with the same definitions in other modules.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { describe, it } from 'node:test';

const library = process.env.PICTAVO_PRODUCT_LIBRARY;

describe('the product library', { skip: !library && 'PICTAVO_PRODUCT_LIBRARY names no library' }, () => {
  // "<address> <kind> <name>" for every defined dynamic symbol, by mangled name.
  const kinds = () => {
    const nm = spawnSync('nm', ['-D', '--defined-only', library], { encoding: 'utf8' });
    assert.equal(nm.status, 0, nm.stderr);
    return new Map(nm.stdout.split('\n').filter(Boolean).map((line) => line.split(' ').slice(1).reverse()));
  };

  const container = 'N5utils4json13JsonContainerE';
  const iterator = 'N5utils4json13JsonContainer11KeyIteratorE';
  const vector = 'St6vectorIN5utils4json13JsonContainerESaIS2_EE';
  const weak = [
    // Base-object and deleting destructors of both classes.
    ['_ZN5utils4json13JsonContainerD2Ev', 'W'], ['_ZN5utils4json13JsonContainerD0Ev', 'W'],
    ['_ZN5utils4json13JsonContainer11KeyIteratorD2Ev', 'W'], ['_ZN5utils4json13JsonContainer11KeyIteratorD0Ev', 'W'],
    [`_ZTV${container}`, 'V'], [`_ZTI${container}`, 'V'], [`_ZTS${container}`, 'V'],
    [`_ZTV${iterator}`, 'V'], [`_ZTI${iterator}`, 'V'], [`_ZTS${iterator}`, 'V'],
    [`_ZTI${vector}`, 'V'], [`_ZTS${vector}`, 'V'],
  ];

  it('exports the shells of JsonContainer and its KeyIterator as weak symbols', () => {
    const defined = kinds();
    for (const [symbol, kind] of weak) assert.equal(defined.get(symbol), kind, symbol);
  });
});
