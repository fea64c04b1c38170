// A static file server for the browser build, on this machine only:
//
//   node tools/webserve.mjs DIR [PORT]      (PORT 0: any free port)
//
// Serves the files under DIR (index.html for a directory) with the types a browser wants for
// them, and nothing outside DIR: a path whose real place (its symbolic links followed) is not
// under DIR's is not found. A file that is not there is a 404, one that cannot be read a 403; a
// file that goes away while it is asked for is a 404 like any other, and the server serves on.
// Every answer forbids guessing types and carries the page's Content-Security-Policy: scripts,
// styles, images and requests from the site itself only (WebAssembly compiled from them), no
// inline scripts or handler attributes, no frames around it. Used by ./run web and the browser
// tests.
import { constants } from 'node:fs';
import { open, realpath, stat } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join, resolve, sep } from 'node:path';
import { pathToFileURL } from 'node:url';

const Types = {
    '.html': 'text/html; charset=utf-8',
    '.js': 'text/javascript; charset=utf-8',
    '.mjs': 'text/javascript; charset=utf-8',
    '.css': 'text/css; charset=utf-8',
    '.wasm': 'application/wasm',
    '.png': 'image/png',
    '.json': 'application/json',
};

export const ContentSecurityPolicy = [
    "default-src 'none'",
    "script-src 'self' 'wasm-unsafe-eval'",
    "style-src 'self'",
    "img-src 'self'",
    "connect-src 'self'",
    "base-uri 'none'",
    "form-action 'none'",
    "frame-ancestors 'none'",
].join('; ');

const CommonHeaders = {
    'X-Content-Type-Options': 'nosniff',
    'Content-Security-Policy': ContentSecurityPolicy,
};

const Reasons = { 403: 'Forbidden', 404: 'Not found', 405: 'Method not allowed', 500: 'Server error' };

// A file system error as an answer: what may not be read is forbidden, anything else not found.
function statusOf(error) {
    return error?.code === 'EACCES' || error?.code === 'EPERM' ? 403 : 404;
}

function inside(root, path) {
    return path === root || path.startsWith(root + sep);
}

// The real path of `path` when it is a regular file whose real place is under `root` (a real
// path itself): { file }, else { status }.
async function regularFile(root, path) {
    let real, s;
    try {
        real = await realpath(path);
        if (!inside(root, real)) return { status: 404 };
        s = await stat(real);
    } catch (e) {
        return { status: statusOf(e) };
    }
    if (s.isDirectory()) return { directory: real };
    return s.isFile() ? { file: real } : { status: 404 };
}

// The file a request path names under root (a real path): { file } with its real path, or
// { status } (404 or 403) when it names nothing that may be served.
export async function resolveRequest(root, urlPath) {
    let path;
    try {
        path = decodeURIComponent(urlPath.split('?')[0]);
    } catch {
        return { status: 404 };
    }
    if (path.includes('\0')) return { status: 404 };
    const named = resolve(root, '.' + path);
    if (!inside(root, named)) return { status: 404 };
    const found = await regularFile(root, named);
    if (!found.directory) return found;
    const index = await regularFile(root, join(found.directory, 'index.html'));
    return index.directory ? { status: 404 } : index;
}

function answer(response, status, headers = {}) {
    response.writeHead(status, { ...CommonHeaders, 'Content-Type': 'text/plain', ...headers })
        .end(`${Reasons[status]}\n`);
}

async function respond(root, request, response, opening) {
    if (request.method !== 'GET' && request.method !== 'HEAD') {
        answer(response, 405, { Allow: 'GET, HEAD' });
        return;
    }
    const found = await resolveRequest(root, request.url ?? '/');
    if (found.status) {
        answer(response, found.status);
        return;
    }
    await opening?.(found.file);
    let handle;
    try {
        // The real path has no link at its end; one put there since is refused, not followed.
        handle = await open(found.file, constants.O_RDONLY | constants.O_NOFOLLOW);
    } catch (e) {
        answer(response, statusOf(e));
        return;
    }
    let s;
    try {
        s = await handle.stat();
    } catch (e) {
        await handle.close();
        answer(response, statusOf(e));
        return;
    }
    if (!s.isFile()) {
        await handle.close();
        answer(response, 404);
        return;
    }
    response.writeHead(200, {
        ...CommonHeaders,
        'Content-Type': Types[extname(found.file)] ?? 'application/octet-stream',
        'Content-Length': s.size,
        'Cache-Control': 'no-cache',
    });
    if (request.method === 'HEAD') {
        await handle.close();
        response.end();
        return;
    }
    // Once the answer has begun, a failing read can only cut it short.
    const stream = handle.createReadStream();
    stream.on('error', () => response.destroy());
    response.on('close', () => stream.destroy());
    stream.pipe(response);
}

// opening(file), for the tests: awaited once a request's file is found and before it is opened.
export function serve(dir, { host = '127.0.0.1', port = 0, opening = null } = {}) {
    const root = resolve(dir);
    return realpath(root).then((realRoot) => {
        const server = createServer((request, response) => {
            respond(realRoot, request, response, opening).catch(() => {
                if (!response.headersSent) answer(response, 500);
                else response.destroy();
            });
        });
        return new Promise((done, failed) => {
            server.once('error', failed);
            server.listen(port, host, () => {
                server.off('error', failed);
                done({ server, url: `http://${host}:${server.address().port}/` });
            });
        });
    });
}

if (import.meta.url === pathToFileURL(process.argv[1] ?? '').href) {
    const [dir, port = '8000'] = process.argv.slice(2);
    if (!dir) {
        console.error('usage: node tools/webserve.mjs DIR [PORT]');
        process.exit(2);
    }
    if (!/^\d{1,5}$/.test(port) || Number(port) > 65535) {
        console.error(`webserve: the port is a number from 0 to 65535, not "${port}"`);
        process.exit(2);
    }
    try {
        if (!(await stat(dir)).isDirectory()) throw new Error('not a directory');
    } catch (e) {
        console.error(`webserve: cannot serve ${dir}: ${e.code === 'ENOENT' ? 'no such directory' : e.message}`);
        process.exit(2);
    }
    try {
        const { url } = await serve(dir, { port: Number(port) });
        console.log(`Serving ${resolve(dir)} at ${url} (Ctrl-C ends)`);
    } catch (e) {
        console.error(`webserve: cannot listen on port ${port}: ${e.message}`);
        process.exit(1);
    }
}
