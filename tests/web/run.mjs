// Runs the page's tests in headless Chromium (page.test.mjs), or says in one line why it cannot:
// with no Chromium to be found it exits with 77, which ctest counts as skipped.
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

import { findBrowser } from './harness.mjs';

if (!findBrowser()) {
    console.log('SKIPPED: no Chromium to test the page in (chromium-headless-shell or chromium on ' +
                'PATH, or QUORVANE_CHROMIUM)');
    process.exit(77);
}
const tests = fileURLToPath(new URL('page.test.mjs', import.meta.url));
const run = spawnSync(process.execPath, ['--test', tests], { stdio: 'inherit' });
process.exit(run.status ?? 1);
