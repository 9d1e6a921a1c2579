// axe-core over every screen of the vault page in French, in both themes.
import test from 'node:test';
import { startPages } from './harness.mjs';
import { vaultScreens } from './a11y-helpers.mjs';

const pages = await startPages({ devService: true });

test('setup, unlock, recovery, the list, every view and every dialog', () => vaultScreens(pages, 'fr'));
