// A static file server for the browser build, on this machine only:
//
//   node tools/webserve.mjs DIR [PORT]      (PORT 0: any free port)
//
// Serves the files under DIR (index.html for a directory) with the types a browser wants for
// them, and nothing outside DIR. Used by ./run web and the browser tests.
import { createServer } from 'node:http';
import { createReadStream } from 'node:fs';
import { stat } from 'node:fs/promises';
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

// The file a request path names under root, or null when it names nothing there.
export async function resolveRequest(root, urlPath) {
    let path;
    try {
        path = decodeURIComponent(urlPath.split('?')[0]);
    } catch {
        return null;
    }
    if (path.includes('\0')) return null;
    const file = resolve(root, '.' + path);
    if (file !== root && !file.startsWith(root + sep)) return null;
    try {
        const s = await stat(file);
        if (s.isDirectory()) {
            const index = join(file, 'index.html');
            return (await stat(index)).isFile() ? index : null;
        }
        return s.isFile() ? file : null;
    } catch {
        return null;
    }
}

export function serve(dir, { host = '127.0.0.1', port = 0 } = {}) {
    const root = resolve(dir);
    const server = createServer(async (request, response) => {
        if (request.method !== 'GET' && request.method !== 'HEAD') {
            response.writeHead(405, { Allow: 'GET, HEAD' }).end();
            return;
        }
        const file = await resolveRequest(root, request.url ?? '/');
        if (!file) {
            response.writeHead(404, { 'Content-Type': 'text/plain' }).end('Not found\n');
            return;
        }
        response.writeHead(200, {
            'Content-Type': Types[extname(file)] ?? 'application/octet-stream',
            'Cache-Control': 'no-cache',
        });
        if (request.method === 'HEAD') response.end();
        else createReadStream(file).pipe(response);
    });
    return new Promise((done, failed) => {
        server.once('error', failed);
        server.listen(port, host, () => {
            server.off('error', failed);
            done({ server, url: `http://${host}:${server.address().port}/` });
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
        const { url } = await serve(dir, { port: Number(port) });
        console.log(`Serving ${resolve(dir)} at ${url} (Ctrl-C ends)`);
    } catch (e) {
        console.error(`webserve: cannot listen on port ${port}: ${e.message}`);
        process.exit(1);
    }
}
