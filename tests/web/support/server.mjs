// A tiny static server for the pages: every file under src/ at http://127.0.0.1:PORT/, HTML pages with the
// launcher's content security policy, unknown paths 404, ".." and backslashes refused. `overrides` maps a path
// to a body served instead of (or besides) the files, for language files made by a test; null makes it 404.
import { readFile } from 'node:fs/promises';
import { createServer } from 'node:http';
import { extname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

export const CONTENT_SECURITY_POLICY =
  "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data:; connect-src 'self'";

const SRC = fileURLToPath(new URL('../../../src/', import.meta.url));
const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.woff2': 'font/woff2',
  '.webp': 'image/webp',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.txt': 'text/plain; charset=utf-8',
};

export async function startServer({ overrides = {} } = {}) {
  const server = createServer(async (request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://127.0.0.1').pathname);
    if (path.includes('..') || path.includes('\\')) {
      response.writeHead(400).end();
      return;
    }
    const file = path === '/' ? '/index.html' : path;
    const type = TYPES[extname(file)] ?? 'application/octet-stream';
    const headers = { 'content-type': type, 'cache-control': 'no-store' };
    if (extname(file) === '.html') headers['content-security-policy'] = CONTENT_SECURITY_POLICY;
    try {
      const body = Object.hasOwn(overrides, file) ? overrides[file] : await readFile(join(SRC, file));
      if (body === null) throw new Error('missing');
      response.writeHead(200, headers).end(body);
    } catch {
      response.writeHead(404, { 'content-type': 'text/plain' }).end('not found');
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
