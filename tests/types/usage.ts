// A page's use of the shell's API object, checked against korvel.d.ts by
// `tsc --noEmit -p tests/types`. Never run: it only has to type-check, and each
// `@ts-expect-error` line must stay an error.
export {};

const { app, cli, clipboard, dialog, event, fs, globalShortcut, http, korvel, notification, os, path, process, shell,
  updater, window: win } = window.__KORVEL__;

async function about(): Promise<string> {
  const [name, version, shellVersion] = await Promise.all([app.getName(), app.getVersion(), app.getKorvelVersion()]);
  const platform: 'linux' | 'win32' = await os.platform();
  const locale = await os.locale();
  // @ts-expect-error the locale may be null
  const tag: string = locale;
  return `${name} ${version} (${shellVersion}) on ${platform} ${await os.type()} ${await os.arch()}` +
    ` ${await os.version()} ${locale ?? '-'}${tag}${os.EOL}${await os.tempdir()}`;
}

async function refusedHere(): Promise<void> {
  // These reject in this program; their promises carry no value.
  await Promise.allSettled([app.show(), app.hide(), cli.getMatches(), win.appWindow.setTitle('x')]);
}

async function notes(): Promise<void> {
  const { BaseDirectory } = fs;
  const dir = { dir: BaseDirectory.AppData };
  await fs.createDir('notes', { ...dir, recursive: true });
  await fs.writeTextFile('notes/today.txt', 'hé', dir);
  await fs.writeTextFile({ path: 'notes/copy.txt', contents: 'x' }, dir);
  await fs.writeFile('notes/plain.txt', 'y');
  await fs.writeBinaryFile('notes/raw.bin', new Uint8Array([1, 2, 3]), dir);
  await fs.writeBinaryFile('notes/empty.bin', { dir: fs.Dir.Desktop });
  await fs.writeBinaryFile({ path: 'notes/buffer.bin', contents: new ArrayBuffer(4) }, dir);
  const text: string = await fs.readTextFile('notes/today.txt', dir);
  const bytes: Uint8Array = await fs.readBinaryFile('notes/raw.bin', dir);
  const entries = await fs.readDir('notes', { ...dir, recursive: true });
  const names = entries.flatMap((e) => [e.name ?? e.path, ...(e.children ?? []).map((c) => c.path)]);
  if (await fs.exists('notes/old.txt', dir)) {
    await fs.renameFile('notes/old.txt', 'notes/older.txt', dir);
  }
  await fs.copyFile('notes/today.txt', 'notes/backup.txt', dir);
  await fs.removeFile('notes/backup.txt', dir);
  await fs.removeDir('notes', { ...dir, recursive: true });
  // @ts-expect-error contents must be text
  await fs.writeTextFile('notes/n.txt', 42);
  // @ts-expect-error 99 is no well-known folder
  await fs.readTextFile('notes/today.txt', { dir: 99 });
  console.log(text.length, bytes.byteLength, names);
}

async function folders(): Promise<string[]> {
  const joined = await path.join(await path.appDataDir(), 'notes', 'today.txt');
  return Promise.all([
    path.appCacheDir(), path.appConfigDir(), path.appDir(), path.appLocalDataDir(), path.appLogDir(),
    path.audioDir(), path.cacheDir(), path.configDir(), path.dataDir(), path.desktopDir(), path.documentDir(),
    path.downloadDir(), path.homeDir(), path.localDataDir(), path.logDir(), path.pictureDir(), path.publicDir(),
    path.resourceDir(), path.templateDir(), path.videoDir(), path.resolveResource('icons/app.png'),
    path.resolve('a', '..', 'b'), path.normalize(joined), path.dirname(joined), path.extname(joined),
    path.basename(joined, '.txt'), path.isAbsolute(joined).then(String),
    path.executableDir().catch((e: string) => e), Promise.resolve(path.sep + path.delimiter),
    Promise.resolve(String(path.BaseDirectory.Resource)),
  ]);
}

async function pick(): Promise<void> {
  const one: string | null = await dialog.open({ filters: [{ name: 'Images', extensions: ['png', 'jpg'] }] });
  const many: string[] | null = await dialog.open({ multiple: true, directory: true, recursive: true });
  // @ts-expect-error several picks come as an array
  const wrong: string | null = await dialog.open({ multiple: true });
  const target = await dialog.save({ title: 'Export', defaultPath: 'report.pdf' });
  await dialog.message('Saved', { title: 'Export', type: 'info', okLabel: 'Fine' });
  const sure: boolean = await dialog.ask('Delete?', 'Notes');
  const go: boolean = await dialog.confirm('Go?', { okLabel: 'Go', cancelLabel: 'Stay', type: 'warning' });
  console.log(one, many, wrong, target, sure, go);
}

async function events(): Promise<void> {
  const { EventName } = event;
  const stop = await event.listen(EventName.WINDOW_RESIZED, (e) => {
    const width: number = e.payload.width;
    // @ts-expect-error a resize carries a size, not a position
    console.log(width, e.payload.x, e.windowLabel, e.id);
  });
  await event.once<{ note: string }>('notes/saved', (e) => console.log(e.payload.note));
  await event.once(EventName.WINDOW_THEME_CHANGED, (e) => {
    const theme: 'light' | 'dark' = e.payload;
    console.log(theme);
  });
  await event.emit('notes/saved', { note: 'today' });
  await stop();
}

async function transfer(): Promise<void> {
  const { Body, ResponseType } = http;
  const client = await http.getClient({ maxRedirections: 0, connectTimeout: { secs: 2, nanos: 0 } });
  const list = await client.get<{ items: string[] }>('https://app.korvel.com/api/items', { query: { page: '1' } });
  if (list.ok) {
    console.log(list.data.items, list.headers['content-type'], list.rawHeaders['set-cookie']);
  }
  await client.post('https://app.korvel.com/api/items', Body.json({ name: 'x' }), { timeout: 5 });
  await client.put('https://app.korvel.com/api/items/1', Body.text('x'));
  await client.patch('https://app.korvel.com/api/items/1', { body: Body.bytes(new Uint8Array([1])) });
  await client.delete('https://app.korvel.com/api/items/1');
  await client.request({
    method: 'POST',
    url: 'https://app.korvel.com/api/upload',
    body: Body.form({ title: 'x', skipped: null, bytes: [1, 2], file: { file: 'Z:\\tmp\\a.png', mime: 'image/png' } }),
  });
  const page = await http.fetch<string>('https://app.korvel.com/login', { responseType: ResponseType.Text });
  const status: number = page.status;
  // @ts-expect-error no such method
  await http.fetch('https://app.korvel.com/', { method: 'POTS' });
  await client.drop();
  console.log(status, new http.Response({ url: '', status: 200, headers: {}, rawHeaders: {}, data: 1 }).data,
    new http.Client(client.id).id);
}

async function system(): Promise<void> {
  await clipboard.writeText('copied');
  const copied: string | null = await clipboard.readText();
  await globalShortcut.register('CmdOrCtrl+Shift+K', (shortcut) => console.log(shortcut.toUpperCase()));
  await globalShortcut.registerAll(['Ctrl+1', 'Ctrl+2'], () => undefined);
  const registered: boolean = await globalShortcut.isRegistered('ctrl+1');
  await globalShortcut.unregister('Ctrl+1');
  await globalShortcut.unregisterAll();
  if (await notification.isPermissionGranted() || (await notification.requestPermission()) === 'granted') {
    notification.sendNotification({ title: 'Saved', body: copied ?? '' });
    notification.sendNotification('Done');
  }
  await shell.open('https://app.korvel.com/help', 'firefox');
  console.log(registered, korvel.convertFileSrc('Z:\\tmp\\a.png'), await korvel.invoke<string>('korvel', {
    __korvelModule: 'App', message: { cmd: 'getAppName' },
  }), await window.__KORVEL__.invoke('not-a-command').catch((e: string) => e),
  korvel.transformCallback((r: number) => r + 1, true), __KORVEL__.transformCallback(() => undefined));
}

async function programs(): Promise<void> {
  // Refused in this program, typed all the same.
  const command = new shell.Command('git', ['status'], { cwd: 'Z:\\tmp', encoding: 'utf-8' });
  command.on('close', ({ code, signal }) => console.log(code, signal)).on('error', (text) => console.error(text));
  command.stdout.on('data', (line) => console.log(line.trimEnd()));
  command.stderr.once('data', (line) => console.error(line));
  // @ts-expect-error the output streams only emit "data"
  command.stdout.on('close', () => undefined);
  const child = await command.spawn();
  await child.write('input\n');
  await child.write(new Uint8Array([4]));
  await child.kill();
  const output = await shell.Command.sidecar('helper').execute();
  console.log(output.code, output.stdout, output.stderr, child.pid);

  const emitter = new shell.EventEmitter<{ tick: [number] }>();
  const onTick = (n: number) => console.log(n);
  emitter.prependListener('tick', onTick).prependOnceListener('tick', onTick).addListener('tick', onTick);
  const called: boolean = emitter.emit('tick', 1);
  emitter.off('tick', onTick).removeListener('tick', onTick).removeAllListeners();
  console.log(called, emitter.listenerCount('tick'));
}

async function windows(): Promise<void> {
  const { appWindow, LogicalSize, PhysicalSize, LogicalPosition, PhysicalPosition, UserAttentionType } = win;
  const scale: number = await appWindow.scaleFactor();
  const inner = await appWindow.innerSize();
  const logical = inner.toLogical(scale);
  const corner = (await appWindow.outerPosition()).toLogical(scale);
  const flags: boolean[] = await Promise.all([
    appWindow.isFullscreen(), appWindow.isMinimized(), appWindow.isMaximized(), appWindow.isFocused(),
    appWindow.isDecorated(), appWindow.isResizable(), appWindow.isMaximizable(), appWindow.isMinimizable(),
    appWindow.isClosable(), appWindow.isVisible(),
  ]);
  const title: string = await appWindow.title();
  const theme: 'light' | 'dark' = await appWindow.theme();
  const shown = await appWindow.currentMonitor();
  const monitors = [...await win.availableMonitors(), ...await appWindow.availableMonitors()];
  const primary = (await win.primaryMonitor()) ?? (await appWindow.primaryMonitor());
  console.log(logical.width, corner.x, flags, title, theme, shown?.name, await win.currentMonitor(),
    (await appWindow.innerPosition()).y, (await appWindow.outerSize()).height,
    monitors.map((m) => m.size.toLogical(m.scaleFactor)), primary?.position.toLogical(primary.scaleFactor));

  // Refused in this program.
  await appWindow.setSize(new LogicalSize(800, 600)).catch(() => undefined);
  await appWindow.setMinSize(null).catch(() => undefined);
  await appWindow.setMaxSize(new PhysicalSize(1920, 1080)).catch(() => undefined);
  await appWindow.setPosition(new PhysicalPosition(0, 0)).catch(() => undefined);
  await appWindow.setCursorPosition(new LogicalPosition(1, 1)).catch(() => undefined);
  await appWindow.requestUserAttention(UserAttentionType.Critical).catch(() => undefined);
  await appWindow.setIcon(new Uint8Array([137, 80])).catch(() => undefined);
  await Promise.allSettled([
    appWindow.center(), appWindow.setResizable(false), appWindow.setMaximizable(false), appWindow.setMinimizable(false),
    appWindow.setClosable(false), appWindow.maximize(), appWindow.unmaximize(), appWindow.toggleMaximize(),
    appWindow.minimize(), appWindow.unminimize(), appWindow.show(), appWindow.hide(), appWindow.close(),
    appWindow.setDecorations(true), appWindow.setAlwaysOnTop(true), appWindow.setContentProtected(true),
    appWindow.setFullscreen(true), appWindow.setFocus(), appWindow.setSkipTaskbar(true), appWindow.setCursorGrab(true),
    appWindow.setCursorVisible(false), appWindow.setCursorIcon('wait'), appWindow.setIgnoreCursorEvents(true),
    appWindow.startDragging(),
  ]);
  // @ts-expect-error a size needs its type: build it with LogicalSize or PhysicalSize
  await appWindow.setSize({ width: 800, height: 600 });
  // @ts-expect-error a size is not a position
  await appWindow.setPosition(new LogicalSize(1, 2));
  // @ts-expect-error handles are not renamed
  appWindow.label = 'other';

  const unlisten = await Promise.all([
    appWindow.onResized(({ payload }) => console.log(payload.toLogical(scale).width)),
    appWindow.onMoved(({ payload }) => console.log(payload.x)),
    appWindow.onFocusChanged(({ payload: focused }) => console.log(focused ? 'focus' : 'blur')),
    appWindow.onScaleChanged(({ payload }) => console.log(payload.scaleFactor, payload.size.width)),
    appWindow.onThemeChanged(({ payload }) => console.log(payload === 'dark')),
    appWindow.onMenuClicked(({ payload }) => console.log(payload)),
    appWindow.onFileDropEvent(({ payload }) => console.log(payload.type === 'cancel' ? [] : payload.paths)),
    appWindow.onCloseRequested(async (e) => {
      if (!(await dialog.confirm('Quit?'))) e.preventDefault();
      console.log(e.isPreventDefault(), e.windowLabel);
    }),
    appWindow.listen('korvel://move', (e) => console.log(e.payload.y)),
    appWindow.once('notes/saved', () => undefined),
  ]);
  await appWindow.emit('notes/saved', null);
  await Promise.all(unlisten.map((stop) => stop()));

  const created = new win.WebviewWindow('second', { url: 'index.html' });
  await created.once('korvel://error', (e) => console.error(e.payload.length));
  const handle = win.WebviewWindow.getByLabel('main') ?? win.getCurrent();
  const focused = await win.WebviewWindow.getFocusedWindow();
  console.log(handle.label, focused?.label, win.getAll().map((w) => w.label), new win.WebviewWindowHandle('main').label,
    new win.WindowManager('main').label);
  const size: unknown = inner;
  if (size instanceof PhysicalSize) console.log(size.toLogical(2).height);
}

async function updates(): Promise<void> {
  const stop = await updater.onUpdaterEvent(({ status, error }) => console.log(status, error));
  const result = await updater.checkUpdate();
  if (result.shouldUpdate) await updater.installUpdate();
  await stop();
}

async function leave(): Promise<never> {
  return Math.random() < 0.5 ? process.exit(3) : process.relaunch();
}

void Promise.all([about(), refusedHere(), notes(), folders(), pick(), events(), transfer(), system(), programs(),
  windows(), updates(), leave]);
