// Starts `quorvel-ocr label` for the browser test and the benchmark, and waits for the port it
// prints.
import { spawn } from 'node:child_process';

export function startLabelServer(tool, args) {
  const server = spawn(tool, ['label', ...args], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = new Promise((resolve, reject) => {
    let out = '';
    server.stdout.on('data', (chunk) => {
      out += chunk;
      const found = out.match(/http:\/\/127\.0\.0\.1:(\d+)\//);
      if (found)
        resolve(Number(found[1]));
    });
    server.on('exit', (code) => reject(new Error(`quorvel-ocr label ended with ${code}: ${out}`)));
  });
  return { server, port };
}
