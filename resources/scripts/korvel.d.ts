// Type declarations for `window.__KORVEL__`, the API object that the Korvel
// shell puts into every page it shows, before the page's own scripts run.
//
// Add this file to the page project's compilation (tsconfig "files" or
// "include", or a `/// <reference path="korvel.d.ts" />` line). It declares the
// global `__KORVEL__` and the namespace `Korvel`, which holds types only: the
// classes of the object exist at run time only as its members, for example
// `__KORVEL__.window.LogicalSize` or `__KORVEL__.http.Body`, never as globals or
// module exports.
//
// Every function that talks to the shell returns a promise. A refusal or a
// failure rejects it with one string, the shell's error text; the few errors
// raised in the page itself are `Error` objects (noted where they occur).
// "Refused in this program" marks functions that exist on the object but whose
// request the shell always rejects; their promises are typed `Promise<never>`.

declare namespace Korvel {
  // ---------------------------------------------------------------------------
  // The object

  /** The global API object, `window.__KORVEL__`. */
  interface Api {
    /** The application's name and versions. */
    app: AppApi;
    /** Command-line matches. Refused in this program: the shell has no such module. */
    cli: CliApi;
    /** Plain text on the system clipboard. */
    clipboard: ClipboardApi;
    /** The system's file and message dialogs. */
    dialog: DialogApi;
    /** Named events between pages and the shell. */
    event: EventApi;
    /** Files and folders inside the file-system scope. */
    fs: FsApi;
    /** System-wide keyboard shortcuts. */
    globalShortcut: GlobalShortcutApi;
    /** HTTP requests made by the shell, to the hosts of its URL scope. */
    http: HttpApi;
    /** The core functions: invoke, callbacks and file URLs. */
    korvel: CoreApi;
    /** Desktop notifications. */
    notification: NotificationApi;
    /** Facts about the operating system. */
    os: OsApi;
    /** Path computations and the well-known folders; touches no file. */
    path: PathApi;
    /** Ending or restarting the program. */
    process: ProcessApi;
    /** Opening links with the system's handler; child programs (refused here). */
    shell: ShellApi;
    /** Update checks driven by events alone; nothing in this program raises them. */
    updater: UpdaterApi;
    /** The window handles, window queries and monitors. */
    window: WindowApi;
    /** The same function as `korvel.invoke`. */
    invoke: InvokeFn;
    /** The same algorithm as `korvel.transformCallback`, added beside the namespaces. */
    transformCallback: TransformCallbackFn;
  }

  // ---------------------------------------------------------------------------
  // Core

  /** The wire names of the shell's command modules. */
  type ModuleName =
    | 'App' | 'Process' | 'Fs' | 'Os' | 'Path' | 'Window' | 'Shell' | 'Event'
    | 'Dialog' | 'Notification' | 'Http' | 'GlobalShortcut' | 'Clipboard';

  /** The arguments of a module call: `invoke('korvel', { __korvelModule, message })`. */
  interface ModuleCall {
    /** The module; a name outside `ModuleName` is answered with the not-enabled text. */
    __korvelModule: ModuleName;
    /** The command (`cmd`) and its arguments. */
    message: { cmd: string; [field: string]: unknown };
  }

  /**
   * Sends one request to the shell and resolves with its answer.
   * `cmd` "korvel" with a `ModuleCall` reaches a command module; every other
   * command is answered with "not implemented". The fields of `args` are sent
   * beside `cmd`.
   */
  interface InvokeFn {
    <T = unknown>(cmd: 'korvel', args: ModuleCall): Promise<T>;
    <T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T>;
  }

  /**
   * Stores `callback` in `window["_" + id]` under a random 32-bit id and returns
   * the id. With `once` true the property removes itself when called.
   */
  type TransformCallbackFn = <T = unknown>(callback?: (response: T) => unknown, once?: boolean) => number;

  interface CoreApi {
    /** Sends one request to the shell; see `InvokeFn`. */
    invoke: InvokeFn;
    /** Registers a page callback for the shell to call by id; see `TransformCallbackFn`. */
    transformCallback: TransformCallbackFn;
    /**
     * The URL of a local file under a custom protocol (default "asset"):
     * "asset://localhost/" and the encoded path in this build. This program
     * serves no such protocol, so the URL loads nothing.
     */
    convertFileSrc(filePath: string, protocol?: string): string;
  }

  // ---------------------------------------------------------------------------
  // app, cli, clipboard

  interface AppApi {
    /** The product name: "Korvel". */
    getName(): Promise<string>;
    /** The product version: "3.0.1". */
    getVersion(): Promise<string>;
    /** The version of the shell framework: "1.4.1". */
    getKorvelVersion(): Promise<string>;
    /** Refused in this program: rejects with the allowlist text for "app > show". */
    show(): Promise<never>;
    /** Refused in this program: rejects with the allowlist text for "app > hide". */
    hide(): Promise<never>;
  }

  interface CliApi {
    /** Refused in this program: rejects with "The `Cli` module is not enabled. …". */
    getMatches(): Promise<never>;
  }

  interface ClipboardApi {
    /** Puts `text` on the clipboard. Resolves null, also when the clipboard could not be opened. */
    writeText(text: string): Promise<null>;
    /** The clipboard's text; null when it holds none or cannot be opened. */
    readText(): Promise<string | null>;
  }

  // ---------------------------------------------------------------------------
  // dialog

  /** One entry of a file dialog's type list. */
  interface DialogFilter {
    /** The label shown. */
    name: string;
    /** Extensions without dot or wildcard, such as "png"; the first one of the first filter is the default. */
    extensions: string[];
  }

  interface OpenDialogOptions {
    /** The dialog's caption. */
    title?: string;
    /** File-type choices, in order; ignored when picking folders. */
    filters?: DialogFilter[];
    /** Allow several picks; the result is then an array. Default false. */
    multiple?: boolean;
    /** Pick folders instead of files. Default false. */
    directory?: boolean;
    /** Where the dialog starts: an existing folder, or a file path whose name is proposed. */
    defaultPath?: string;
    /** For picked folders: whether their subfolders become readable too. Default false. */
    recursive?: boolean;
  }

  interface SaveDialogOptions {
    /** The dialog's caption. */
    title?: string;
    /** File-type choices, in order. */
    filters?: DialogFilter[];
    /** Where the dialog starts: an existing folder, or a file path whose name is proposed. */
    defaultPath?: string;
  }

  /** A message box's icon. The shell compares in lower case; any other text shows "info". */
  type MessageKind = 'info' | 'warning' | 'error';

  interface MessageDialogOptions {
    /** The caption; default "Korvel". */
    title?: string;
    /** The icon; default "info". */
    type?: MessageKind;
    /** The text of the one button; default the system's OK button. */
    okLabel?: string;
  }

  interface ConfirmDialogOptions {
    /** The caption; default "Korvel". */
    title?: string;
    /** The icon; default "info". */
    type?: MessageKind;
    /** The first button's text; default "Yes" for `ask`, "Ok" for `confirm`. */
    okLabel?: string;
    /** The second button's text; default "No" for `ask`, "Cancel" for `confirm`. */
    cancelLabel?: string;
  }

  interface DialogApi {
    /**
     * The open dialog. Resolves the picked path (an array of paths with
     * `multiple`), or null when cancelled. Picked files and folders become
     * readable for `fs` at once. Freezes `options`.
     */
    open(options: OpenDialogOptions & { multiple: true }): Promise<string[] | null>;
    open(options?: OpenDialogOptions & { multiple?: false }): Promise<string | null>;
    open(options?: OpenDialogOptions): Promise<string | string[] | null>;
    /** The save dialog. Resolves the chosen path (creating no file) or null. Freezes `options`. */
    save(options?: SaveDialogOptions): Promise<string | null>;
    /** A message box with one button. Resolves true when that button closed it, false otherwise. A string `options` is the title. */
    message(message: string, options?: string | MessageDialogOptions): Promise<boolean>;
    /** A box with two buttons, "Yes" and "No" unless labelled. Resolves true for the first. A string `options` is the title. */
    ask(message: string, options?: string | ConfirmDialogOptions): Promise<boolean>;
    /** A box with two buttons, "Ok" and "Cancel" unless labelled. Resolves true for the first. A string `options` is the title. */
    confirm(message: string, options?: string | ConfirmDialogOptions): Promise<boolean>;
  }

  // ---------------------------------------------------------------------------
  // event

  /**
   * An event name: letters, digits and "-", "/", ":", "_" only (other names
   * are rejected with "Event name must include only alphanumeric characters,
   * `-`, `/`, `:` and `_`.").
   */
  type EventName = string;

  /** What a listener receives. */
  interface Event<T> {
    /** The event name. */
    event: EventName;
    /** The label of the window that raised or emitted the event ("main"). */
    windowLabel: string;
    /** The event's data; null when there is none. */
    payload: T;
    /** The id of the listener being called (-1 for a handle's local events). */
    id: number;
  }

  type EventCallback<T> = (event: Event<T>) => void;

  /**
   * Removes the listener(s) it was returned for. Where the shell has to be
   * told (the listeners of `event.listen` and `once`, and a handle's listeners
   * of the shell's events), it returns the promise of that request.
   */
  type UnlistenFn = () => void | Promise<void>;

  /** The names of the shell's own events, as found in `event.EventName`. */
  interface EventNames {
    /** Raised when a window's inner size changes. */
    readonly WINDOW_RESIZED: 'korvel://resize';
    /** Raised when a window moves. */
    readonly WINDOW_MOVED: 'korvel://move';
    /** Raised when the user asks to close a window. */
    readonly WINDOW_CLOSE_REQUESTED: 'korvel://close-requested';
    /** Never raised in this program. */
    readonly WINDOW_CREATED: 'korvel://window-created';
    /** Raised when a window has been destroyed. */
    readonly WINDOW_DESTROYED: 'korvel://destroyed';
    /** Raised when a window gains the focus. */
    readonly WINDOW_FOCUS: 'korvel://focus';
    /** Raised when a window loses the focus. */
    readonly WINDOW_BLUR: 'korvel://blur';
    /** Raised when a window's scale factor changes. */
    readonly WINDOW_SCALE_FACTOR_CHANGED: 'korvel://scale-change';
    /** Raised when the system theme changes. */
    readonly WINDOW_THEME_CHANGED: 'korvel://theme-changed';
    /** Never raised for the main window, whose drops reach the page as web drag-and-drop. */
    readonly WINDOW_FILE_DROP: 'korvel://file-drop';
    /** Never raised for the main window. */
    readonly WINDOW_FILE_DROP_HOVER: 'korvel://file-drop-hover';
    /** Never raised for the main window. */
    readonly WINDOW_FILE_DROP_CANCELLED: 'korvel://file-drop-cancelled';
    /** Never raised: the program has no menus. */
    readonly MENU: 'korvel://menu';
    /** Emitted by `updater.checkUpdate`. */
    readonly CHECK_UPDATE: 'korvel://update';
    /** Awaited by `updater.checkUpdate`; nothing in this program raises it. */
    readonly UPDATE_AVAILABLE: 'korvel://update-available';
    /** Emitted by `updater.installUpdate`. */
    readonly INSTALL_UPDATE: 'korvel://update-install';
    /** Awaited by the updater functions; nothing in this program raises it. */
    readonly STATUS_UPDATE: 'korvel://update-status';
    /** Nothing in this program raises it. */
    readonly DOWNLOAD_PROGRESS: 'korvel://update-download-progress';
  }

  /** A size as the shell sends it, in physical pixels. */
  interface SizePayload {
    width: number;
    height: number;
  }

  /** A position as the shell sends it, in physical pixels. */
  interface PositionPayload {
    x: number;
    y: number;
  }

  interface ScaleChangePayload {
    scaleFactor: number;
    size: SizePayload;
  }

  /** The payload of the updater's status event. */
  interface UpdateStatusPayload {
    /** "DONE" settles `installUpdate`, "UPTODATE" settles `checkUpdate`. */
    status?: string;
    /** Set when the update failed; rejects the waiting updater promise. */
    error?: string;
  }

  /** The payload of each event name whose payload is known. */
  interface EventPayloads {
    'korvel://resize': SizePayload;
    'korvel://move': PositionPayload;
    'korvel://close-requested': null;
    'korvel://destroyed': null;
    'korvel://focus': null;
    'korvel://blur': null;
    'korvel://scale-change': ScaleChangePayload;
    'korvel://file-drop': string[];
    'korvel://file-drop-hover': string[];
    'korvel://file-drop-cancelled': null;
    'korvel://theme-changed': Theme;
    'korvel://menu': string;
    'korvel://update-status': UpdateStatusPayload;
  }

  interface EventApi {
    /** The names of the shell's own events. */
    readonly EventName: EventNames;
    /**
     * Calls `handler` for every delivery of `event`, from any window. Resolves
     * a function that removes the listener.
     */
    listen<K extends keyof EventPayloads>(event: K, handler: EventCallback<EventPayloads[K]>): Promise<UnlistenFn>;
    listen<T = unknown>(event: EventName, handler: EventCallback<T>): Promise<UnlistenFn>;
    /** Like `listen`, but the listener is removed after its first call. */
    once<K extends keyof EventPayloads>(event: K, handler: EventCallback<EventPayloads[K]>): Promise<UnlistenFn>;
    once<T = unknown>(event: EventName, handler: EventCallback<T>): Promise<UnlistenFn>;
    /** Delivers `event` with `payload` to every window. Resolves null. */
    emit(event: EventName, payload?: unknown): Promise<null>;
  }

  // ---------------------------------------------------------------------------
  // fs and path

  /** The well-known folders, by name. */
  interface BaseDirectories {
    readonly Audio: 1;
    readonly Cache: 2;
    readonly Config: 3;
    readonly Data: 4;
    readonly LocalData: 5;
    readonly Desktop: 6;
    readonly Document: 7;
    readonly Download: 8;
    /** Has no folder: every use fails with "Path Error: unable to determine base dir path". */
    readonly Executable: 9;
    /** Has no folder: every use fails. */
    readonly Font: 10;
    readonly Home: 11;
    readonly Picture: 12;
    readonly Public: 13;
    /** Has no folder: every use fails. */
    readonly Runtime: 14;
    readonly Template: 15;
    readonly Video: 16;
    /** The folder of the program's executable; paths under it cannot climb out. */
    readonly Resource: 17;
    /** The same folder as AppConfig. */
    readonly App: 18;
    /** The same folder as AppLog. */
    readonly Log: 19;
    readonly Temp: 20;
    readonly AppConfig: 21;
    readonly AppData: 22;
    readonly AppLocalData: 23;
    readonly AppCache: 24;
    readonly AppLog: 25;
  }

  /** A well-known folder's number, 1 to 25. */
  type BaseDirectory = BaseDirectories[keyof BaseDirectories];

  interface FsOptions {
    /** Resolve the path against this folder; absent: the path is used as given. */
    dir?: BaseDirectory;
  }

  interface FsDirOptions {
    /** Resolve the path against this folder; absent: the path is used as given. */
    dir?: BaseDirectory;
    /** List, create or remove the whole tree. Default false. */
    recursive?: boolean;
  }

  /** Bytes: an array of numbers 0 to 255, a typed array or view, or an `ArrayBuffer`. */
  type BinaryData = ArrayLike<number> | ArrayBuffer | ArrayBufferView;

  interface FsTextFileOption {
    path: string;
    contents: string;
  }

  interface FsBinaryFileOption {
    path: string;
    contents: BinaryData;
  }

  /** One entry of `readDir`'s result. */
  interface FileEntry {
    /** The listed folder's path joined with the entry's name. */
    path: string;
    /** The last component of the path; always set for listed entries. */
    name: string | null;
    /** Present for folders only: their entries when listing recursively, else empty. */
    children?: FileEntry[];
  }

  interface FsApi {
    /** The well-known folders, by name. */
    readonly BaseDirectory: BaseDirectories;
    /** The same object as `BaseDirectory`. */
    readonly Dir: BaseDirectories;
    /** The whole file as UTF-8 text; invalid UTF-8 fails. */
    readTextFile(filePath: string, options?: FsOptions): Promise<string>;
    /** The whole file's bytes. */
    readBinaryFile(filePath: string, options?: FsOptions): Promise<Uint8Array>;
    /** Creates or truncates the file and writes the text as UTF-8. Missing parent folders are not created. Resolves null. */
    writeTextFile(path: string, contents: string, options?: FsOptions): Promise<null>;
    writeTextFile(file: FsTextFileOption, options?: FsOptions): Promise<null>;
    /** The same function as `writeTextFile`. */
    writeFile(path: string, contents: string, options?: FsOptions): Promise<null>;
    writeFile(file: FsTextFileOption, options?: FsOptions): Promise<null>;
    /**
     * Creates or truncates the file and writes the bytes; absent contents
     * write an empty file. Resolves null.
     */
    writeBinaryFile(path: string, contents?: BinaryData, options?: FsOptions): Promise<null>;
    writeBinaryFile(path: string, options: FsOptions & { dir: BaseDirectory }): Promise<null>;
    writeBinaryFile(file: FsBinaryFileOption, options?: FsOptions): Promise<null>;
    /** The folder's entries in the system's order; with `recursive`, all levels below it. */
    readDir(dir: string, options?: FsDirOptions): Promise<FileEntry[]>;
    /** Creates the folder; with `recursive`, its missing parents too, and an existing folder is no error. Resolves null. */
    createDir(dir: string, options?: FsDirOptions): Promise<null>;
    /** Removes the folder: an empty one, or with `recursive` everything in it. Resolves null. */
    removeDir(dir: string, options?: FsDirOptions): Promise<null>;
    /** Deletes the file. Resolves null. */
    removeFile(file: string, options?: FsOptions): Promise<null>;
    /** Copies the file, replacing an existing destination. Both paths use the same `dir`. Resolves null. */
    copyFile(source: string, destination: string, options?: FsOptions): Promise<null>;
    /** Moves or renames a file or folder, replacing an existing file. Both paths use the same `dir`. Resolves null. */
    renameFile(oldPath: string, newPath: string, options?: FsOptions): Promise<null>;
    /** Whether something exists at the path. A path outside the scope is an error, not false. */
    exists(path: string, options?: FsOptions): Promise<boolean>;
  }

  interface PathApi {
    /** The well-known folders, by name. */
    readonly BaseDirectory: BaseDirectories;
    /**
     * "/" in this build ("\" under Windows). The path functions themselves
     * always answer with "\" separators (`join("a", "b")` is "a\b").
     */
    readonly sep: '\\' | '/';
    /** ":" in this build (";" under Windows). */
    readonly delimiter: ';' | ':';
    /** AppCache: the local data folder and "com.korvel.app", with a trailing "\". */
    appCacheDir(): Promise<string>;
    /** AppConfig: the configuration folder and "com.korvel.app", with a trailing "\". */
    appConfigDir(): Promise<string>;
    /** AppData: the configuration folder and "com.korvel.app", with a trailing "\". */
    appDataDir(): Promise<string>;
    /** The same folder as `appConfigDir`. */
    appDir(): Promise<string>;
    /** AppLocalData: the local data folder and "com.korvel.app", with a trailing "\". */
    appLocalDataDir(): Promise<string>;
    /** AppLog: the application folder and "logs", with a trailing "\". */
    appLogDir(): Promise<string>;
    /** The user's music folder. */
    audioDir(): Promise<string>;
    /** The cache folder. */
    cacheDir(): Promise<string>;
    /** The configuration folder. */
    configDir(): Promise<string>;
    /** The data folder (the configuration folder). */
    dataDir(): Promise<string>;
    /** The user's desktop folder. */
    desktopDir(): Promise<string>;
    /** The user's documents folder. */
    documentDir(): Promise<string>;
    /** The user's downloads folder. */
    downloadDir(): Promise<string>;
    /** Always rejects with "Path Error: unable to determine base dir path". */
    executableDir(): Promise<never>;
    /** Always rejects with "Path Error: unable to determine base dir path". */
    fontDir(): Promise<never>;
    /** The user's home folder. */
    homeDir(): Promise<string>;
    /** The local data folder. */
    localDataDir(): Promise<string>;
    /** The same folder as `appLogDir`. */
    logDir(): Promise<string>;
    /** The user's pictures folder. */
    pictureDir(): Promise<string>;
    /** The user's public folder. */
    publicDir(): Promise<string>;
    /** The folder of the program's executable, in the "\\?\" form. */
    resourceDir(): Promise<string>;
    /** Always rejects with "Path Error: unable to determine base dir path". */
    runtimeDir(): Promise<never>;
    /** The user's templates folder. */
    templateDir(): Promise<string>;
    /** The user's videos folder. */
    videoDir(): Promise<string>;
    /** `resourcePath` inside the resource folder; ".." and roots are rewritten so that it cannot climb out. */
    resolveResource(resourcePath: string): Promise<string>;
    /** The paths joined onto the working folder in turn and normalised: an absolute path. */
    resolve(...paths: string[]): Promise<string>;
    /** The path with "." and ".." components worked out, separators as "\". */
    normalize(path: string): Promise<string>;
    /** The paths joined with "\" and normalised; "." when empty. */
    join(...paths: string[]): Promise<string>;
    /** The path without its last component; rejects when there is none. */
    dirname(path: string): Promise<string>;
    /** The extension without the dot; rejects when there is none. */
    extname(path: string): Promise<string>;
    /** The last component, with every occurrence of `ext` removed from it; rejects when there is none. */
    basename(path: string, ext?: string): Promise<string>;
    /** Whether the path has a drive or share prefix and a root ("C:\x", "\\server\share\x"). */
    isAbsolute(path: string): Promise<boolean>;
  }

  // ---------------------------------------------------------------------------
  // globalShortcut

  /** Called with the shortcut text exactly as it was registered, once per press. */
  type ShortcutHandler = (shortcut: string) => void;

  interface GlobalShortcutApi {
    /** Registers a system-wide shortcut such as "CmdOrCtrl+Shift+K". Resolves null. */
    register(shortcut: string, handler: ShortcutHandler): Promise<null>;
    /** Registers each shortcut in turn with the same handler; the first failure stops. Resolves null. */
    registerAll(shortcuts: string[], handler: ShortcutHandler): Promise<null>;
    /** Whether an equal shortcut is registered (letters compare in any case). */
    isRegistered(shortcut: string): Promise<boolean>;
    /** Unregisters the shortcut registered with exactly this text; another text does nothing. Resolves null. */
    unregister(shortcut: string): Promise<null>;
    /** Unregisters every shortcut. Resolves null. */
    unregisterAll(): Promise<null>;
  }

  // ---------------------------------------------------------------------------
  // http

  /** The response types by name. */
  interface ResponseTypes {
    /** The body parsed as JSON, in the page. */
    readonly JSON: 1;
    /** The body as text, decoded by the response's charset. */
    readonly Text: 2;
    /** The body's bytes as an array of numbers. */
    readonly Binary: 3;
  }

  /** 1 JSON, 2 text, 3 raw bytes. */
  type ResponseType = ResponseTypes[keyof ResponseTypes];

  type HttpVerb = 'GET' | 'POST' | 'PUT' | 'DELETE' | 'PATCH' | 'HEAD' | 'OPTIONS' | 'CONNECT' | 'TRACE';

  /** Whole seconds, or seconds and nanoseconds. */
  type Duration = number | { secs: number; nanos: number };

  interface ClientOptions {
    /** 0: redirects are returned, not followed; n: at most n are followed. Default 10. */
    maxRedirections?: number;
    /** Limit on establishing a connection. Default none. */
    connectTimeout?: Duration;
  }

  /** A file part of a form: a path inside the file-system scope, or the bytes themselves. */
  interface FormFilePart {
    file: string | BinaryData;
    mime?: string;
    fileName?: string;
  }

  /** A form field's value; null and undefined fields are left out. */
  type FormPart = string | Uint8Array | number[] | File | FormFilePart | null | undefined;

  type BodyType = 'Form' | 'Json' | 'Text' | 'Bytes';

  /** A request body. */
  interface Body {
    readonly type: BodyType;
    readonly payload: unknown;
  }

  interface BodyConstructor {
    new (type: BodyType, payload: unknown): Body;
    readonly prototype: Body;
    /**
     * A form-encoded body from a `FormData` or a plain object. A file part is
     * sent as its bytes written as JSON array text; a browser `File` is sent
     * by its name only.
     */
    form(data: FormData | Record<string, FormPart>): Body;
    /** The value as JSON, with content type "application/json". */
    json(data: unknown): Body;
    /** The text as UTF-8, without a content type. */
    text(value: string): Body;
    /** The bytes as they are, without a content type. */
    bytes(bytes: BinaryData): Body;
  }

  interface HttpOptions {
    /** Upper-cased by the shell. */
    method: HttpVerb;
    /** An absolute URL inside the URL scope. */
    url: string;
    /** Pairs appended to the URL's query. */
    query?: Record<string, string>;
    /** Request headers; they replace a content type set by the body. */
    headers?: Record<string, string>;
    body?: Body;
    /** Limit on the whole request. */
    timeout?: Duration;
    /** Default `ResponseType.JSON`. A JSON request is sent with 2 and parsed in the page; the options object is changed to say so. */
    responseType?: ResponseType;
  }

  /** Options of `Client.get`, `post`, `put`, `patch` and `delete`. */
  type RequestOptions = Partial<Omit<HttpOptions, 'url' | 'body'>> & { body?: Body };

  /** Options of `fetch`: `method` defaults to "GET". */
  type FetchOptions = Omit<HttpOptions, 'url' | 'method'> & { method?: HttpVerb };

  /** A response as the shell sends it. */
  interface ResponseRecord<T> {
    url: string;
    status: number;
    headers: Record<string, string>;
    rawHeaders: Record<string, string[]>;
    data: T;
  }

  /**
   * A response; HTTP error statuses are responses too. `T` is the parsed
   * JSON by default, a string with `ResponseType.Text`, `number[]` with
   * `ResponseType.Binary`. For a JSON request: an empty successful body gives
   * `{}`, and an unsuccessful response keeps its text as `data`.
   */
  interface Response<T> {
    /** The final URL, after redirects. */
    readonly url: string;
    readonly status: number;
    /** True for a status from 200 to 299. */
    readonly ok: boolean;
    /** One value per header name (lower case): the last one. */
    readonly headers: Record<string, string>;
    /** Every value of every header name, in the order received. */
    readonly rawHeaders: Record<string, string[]>;
    data: T;
  }

  interface ResponseConstructor {
    new <T>(response: ResponseRecord<T>): Response<T>;
    readonly prototype: Response<unknown>;
  }

  /**
   * A native HTTP client (a connection pool). Requests reject with
   * "url not allowed on the configured scope: …", "http client dropped or not
   * initialized", "Network Error: …", or, for a successful JSON request whose
   * body does not parse, an `Error` "Failed to parse response `…` as JSON: …".
   */
  interface Client {
    readonly id: number;
    /** Drops the client; later requests through it fail. Resolves null. */
    drop(): Promise<null>;
    /** Sends one request. */
    request<T = unknown>(options: HttpOptions): Promise<Response<T>>;
    /** A GET request; fields of `options` win. */
    get<T = unknown>(url: string, options?: RequestOptions): Promise<Response<T>>;
    /** A POST request with `body`; fields of `options` win. */
    post<T = unknown>(url: string, body?: Body, options?: RequestOptions): Promise<Response<T>>;
    /** A PUT request with `body`; fields of `options` win. */
    put<T = unknown>(url: string, body?: Body, options?: RequestOptions): Promise<Response<T>>;
    /** A PATCH request; fields of `options` win. */
    patch<T = unknown>(url: string, options?: RequestOptions): Promise<Response<T>>;
    /** A DELETE request; fields of `options` win. */
    delete<T = unknown>(url: string, options?: RequestOptions): Promise<Response<T>>;
  }

  interface ClientConstructor {
    /** A handle for an existing client id; `http.getClient` creates clients. */
    new (id: number): Client;
    readonly prototype: Client;
  }

  interface HttpApi {
    readonly Body: BodyConstructor;
    readonly Client: ClientConstructor;
    readonly Response: ResponseConstructor;
    /** The response types by name. */
    readonly ResponseType: ResponseTypes;
    /** Creates a native client. */
    getClient(options?: ClientOptions): Promise<Client>;
    /** A request through one default client that the document creates on first use and keeps. */
    fetch<T = unknown>(url: string, options?: FetchOptions): Promise<Response<T>>;
  }

  // ---------------------------------------------------------------------------
  // notification

  type Permission = 'granted' | 'denied' | 'default';

  interface NotificationOptions {
    /** The first line, in bold. */
    title: string;
    /** The text below the title. */
    body?: string;
    /** Accepted and ignored. */
    icon?: string;
  }

  interface NotificationApi {
    /** Always true in this program. */
    isPermissionGranted(): Promise<boolean>;
    /** Always "granted" in this program; the user is never asked. */
    requestPermission(): Promise<Permission>;
    /** Posts a notification (a title alone when given a string); returns at once. Freezes an options object. */
    sendNotification(options: string | NotificationOptions): void;
  }

  // ---------------------------------------------------------------------------
  // os

  interface OsApi {
    /** "\n" in this build ("\r\n" under Windows). */
    readonly EOL: '\n' | '\r\n';
    /** "linux" in this build ("win32" under Windows). */
    platform(): Promise<'linux' | 'win32'>;
    /** The kernel release's leading numbers, such as "6.1.0"; "Unknown" when unavailable. */
    version(): Promise<string>;
    /** "Linux" in this build ("Windows_NT" under Windows). */
    type(): Promise<'Linux' | 'Windows_NT'>;
    /** The processor architecture, such as "x86_64". */
    arch(): Promise<string>;
    /** The temporary folder, with a trailing "\" (for example "Z:\tmp\"). */
    tempdir(): Promise<string>;
    /** The user's locale as a language tag ("en-US"), or null. */
    locale(): Promise<string | null>;
  }

  // ---------------------------------------------------------------------------
  // process

  interface ProcessApi {
    /** Ends the program at once with `exitCode` (default 0); the promise never settles. */
    exit(exitCode?: number): Promise<never>;
    /** Starts the program again and ends this one; the promise never settles. */
    relaunch(): Promise<never>;
  }

  // ---------------------------------------------------------------------------
  // shell

  /** Event name to the arguments its listeners receive. */
  type EventMap = { [event: string]: unknown[] };

  /** A small event emitter. Listeners are called with the emitter as `this`. */
  interface EventEmitter<E extends EventMap = EventMap> {
    /** Adds a listener at the end. */
    on<K extends keyof E & string>(event: K, listener: (...args: E[K]) => void): this;
    /** The same as `on`. */
    addListener<K extends keyof E & string>(event: K, listener: (...args: E[K]) => void): this;
    /** Adds a listener that is removed before its first call. */
    once<K extends keyof E & string>(event: K, listener: (...args: E[K]) => void): this;
    /** Removes every registration of `listener`, plain or once. */
    off<K extends keyof E & string>(event: K, listener: (...args: E[K]) => void): this;
    /** The same as `off`. */
    removeListener<K extends keyof E & string>(event: K, listener: (...args: E[K]) => void): this;
    /** Removes the listeners of `event`, or of every event. */
    removeAllListeners(event?: keyof E & string): this;
    /** Calls the listeners of `event` in order; true when there was one. */
    emit<K extends keyof E & string>(event: K, ...args: E[K]): boolean;
    /** The number of listeners of `event`. */
    listenerCount(event: keyof E & string): number;
    /** Adds a listener at the front. */
    prependListener<K extends keyof E & string>(event: K, listener: (...args: E[K]) => void): this;
    /** Adds a once-listener at the front. */
    prependOnceListener<K extends keyof E & string>(event: K, listener: (...args: E[K]) => void): this;
  }

  interface EventEmitterConstructor {
    new <E extends EventMap = EventMap>(): EventEmitter<E>;
    readonly prototype: EventEmitter;
  }

  interface SpawnOptions {
    /** The child's working folder. */
    cwd?: string;
    /** Variables added to the shell's environment; absent: an empty environment. */
    env?: Record<string, string>;
    /** The label of the encoding of the child's output; absent: UTF-8. */
    encoding?: string;
    /** Set by `Command.sidecar`. */
    sidecar?: boolean;
  }

  /** The payload of a command's "close" event. */
  interface TerminatedPayload {
    code: number | null;
    signal: number | null;
  }

  /** What `Command.execute` resolves. */
  interface ChildProcess {
    code: number | null;
    signal: number | null;
    /** The lines of the standard output, joined by "\n". */
    stdout: string;
    /** The lines of the standard error, joined by "\n". */
    stderr: string;
  }

  /** A started child program. None can be started in this program. */
  interface Child {
    readonly pid: number;
    /** Writes a string (as UTF-8) or bytes to the child's standard input. Resolves null. */
    write(data: string | BinaryData): Promise<null>;
    /** Stops the child. Resolves null. */
    kill(): Promise<null>;
  }

  interface ChildConstructor {
    new (pid: number): Child;
    readonly prototype: Child;
  }

  /**
   * A program to run. Emits "close" with its exit status and "error" with a
   * failure text; `stdout` and `stderr` emit "data" with each line.
   */
  interface Command extends EventEmitter<{ close: [TerminatedPayload]; error: [string] }> {
    readonly program: string;
    readonly args: string[];
    readonly options: SpawnOptions;
    readonly stdout: EventEmitter<{ data: [string] }>;
    readonly stderr: EventEmitter<{ data: [string] }>;
    /**
     * Starts the program. Refused in this program: rejects with "program not
     * allowed on the configured shell scope: " and the program, or for a side
     * program with "sidecar not configured under `sidecars`: " and the program.
     */
    spawn(): Promise<Child>;
    /** Runs the program to its end. Refused in this program, as `spawn`. */
    execute(): Promise<ChildProcess>;
  }

  interface CommandConstructor {
    /** A command for `program`; a single string `args` is one argument. */
    new (program: string, args?: string | string[], options?: SpawnOptions): Command;
    readonly prototype: Command;
    /** A command for a side program shipped with the application (this program ships none). */
    sidecar(program: string, args?: string | string[], options?: SpawnOptions): Command;
  }

  /** Program names accepted by `shell.open`'s `openWith`, compared in lower case. */
  type OpenWithProgram =
    | 'open' | 'start' | 'xdg-open' | 'gio' | 'gnome-open' | 'kde-open' | 'wslview'
    | 'firefox' | 'chrome' | 'google chrome' | 'chromium' | 'safari';

  interface ShellApi {
    readonly Child: ChildConstructor;
    readonly Command: CommandConstructor;
    readonly EventEmitter: EventEmitterConstructor;
    /**
     * Opens a web address (http, https), an e-mail address (mailto:) or a
     * telephone link (tel:) with the system's handler, or with `openWith`.
     * Anything else is refused with "shell error: failed to open: Scoped
     * command argument at position 0 was found, but failed regex validation …".
     * Resolves null.
     */
    open(path: string, openWith?: OpenWithProgram): Promise<null>;
  }

  // ---------------------------------------------------------------------------
  // updater

  interface UpdateResult {
    /** The payload of the update-available event. */
    manifest?: unknown;
    shouldUpdate: boolean;
  }

  interface UpdaterApi {
    /**
     * Emits the update event and waits for the update-available event or an
     * "UPTODATE" status; an `error` in the status rejects. Nothing in this
     * program raises these events, so the promise stays pending unless a page
     * emits them.
     */
    checkUpdate(): Promise<UpdateResult>;
    /**
     * Emits the update-install event and waits for a "DONE" status; an `error`
     * rejects. Stays pending unless a page emits the status event.
     */
    installUpdate(): Promise<void>;
    /** Calls `handler` with the payload of every status event. */
    onUpdaterEvent(handler: (status: UpdateStatusPayload) => void): Promise<UnlistenFn>;
  }

  // ---------------------------------------------------------------------------
  // window

  interface LogicalSize {
    readonly type: 'Logical';
    width: number;
    height: number;
  }

  interface LogicalSizeConstructor {
    new (width: number, height: number): LogicalSize;
    readonly prototype: LogicalSize;
  }

  interface PhysicalSize {
    readonly type: 'Physical';
    width: number;
    height: number;
    /** Both values divided by `scaleFactor`. */
    toLogical(scaleFactor: number): LogicalSize;
  }

  interface PhysicalSizeConstructor {
    new (width: number, height: number): PhysicalSize;
    readonly prototype: PhysicalSize;
  }

  interface LogicalPosition {
    readonly type: 'Logical';
    x: number;
    y: number;
  }

  interface LogicalPositionConstructor {
    new (x: number, y: number): LogicalPosition;
    readonly prototype: LogicalPosition;
  }

  interface PhysicalPosition {
    readonly type: 'Physical';
    x: number;
    y: number;
    /** Both values divided by `scaleFactor`. */
    toLogical(scaleFactor: number): LogicalPosition;
  }

  interface PhysicalPositionConstructor {
    new (x: number, y: number): PhysicalPosition;
    readonly prototype: PhysicalPosition;
  }

  /** The attention request kinds by name. */
  interface UserAttentionTypes {
    readonly Critical: 1;
    readonly Informational: 2;
  }

  type UserAttentionType = UserAttentionTypes[keyof UserAttentionTypes];

  type Theme = 'light' | 'dark';

  /** A display. */
  interface Monitor {
    /** The display's name, or null when the system gives none. */
    name: string | null;
    /** The display's size. */
    size: PhysicalSize;
    /** The display's top-left corner on the virtual desktop. */
    position: PhysicalPosition;
    /** 1 for 96 dots per inch. */
    scaleFactor: number;
  }

  /** What `onCloseRequested` handlers receive. */
  interface CloseRequestedEvent {
    readonly event: EventName;
    readonly windowLabel: string;
    readonly id: number;
    /** Skips the `close` call that otherwise follows the handler. */
    preventDefault(): void;
    /** Whether `preventDefault` was called. */
    isPreventDefault(): boolean;
  }

  interface CloseRequestedEventConstructor {
    new (event: Event<null>): CloseRequestedEvent;
    readonly prototype: CloseRequestedEvent;
  }

  /** A file-drop event as `onFileDropEvent` hands it on. */
  type FileDropEvent =
    | { type: 'hover'; paths: string[] }
    | { type: 'drop'; paths: string[] }
    | { type: 'cancel' };

  /** The payloads of a handle's events: the shell's own, and the two a handle raises itself. */
  interface WindowEventPayloads extends EventPayloads {
    /** Raised by a `WebviewWindow` whose creation succeeded; never in this program. */
    'korvel://created': unknown;
    /** Raised by a `WebviewWindow` whose creation failed, with the error text. */
    'korvel://error': string;
  }

  /** A window by its label, for events. */
  interface WebviewWindowHandle {
    /** The window's label ("main"). */
    readonly label: string;
    /**
     * Like `event.listen`, limited to events from this window. Listeners of
     * "korvel://created" and "korvel://error" are kept in the page.
     */
    listen<K extends keyof WindowEventPayloads>(event: K, handler: EventCallback<WindowEventPayloads[K]>): Promise<UnlistenFn>;
    listen<T = unknown>(event: EventName, handler: EventCallback<T>): Promise<UnlistenFn>;
    /** Like `listen`, but the listener is removed after its first call. */
    once<K extends keyof WindowEventPayloads>(event: K, handler: EventCallback<WindowEventPayloads[K]>): Promise<UnlistenFn>;
    once<T = unknown>(event: EventName, handler: EventCallback<T>): Promise<UnlistenFn>;
    /**
     * Delivers `event` to this window. "korvel://created" and "korvel://error"
     * call the handle's own listeners at once instead.
     */
    emit(event: EventName, payload?: unknown): Promise<void>;
  }

  interface WebviewWindowHandleConstructor {
    new (label: string): WebviewWindowHandle;
    readonly prototype: WebviewWindowHandle;
  }

  /**
   * A handle with the window queries and operations. Only the twenty queries
   * answer in this program; every other operation is refused with the allowlist
   * text named on it and changes nothing.
   */
  interface WindowManager extends WebviewWindowHandle {
    // The twenty queries.
    /** The scale factor of the window's monitor. */
    scaleFactor(): Promise<number>;
    /** The client area's top-left corner, in screen coordinates. */
    innerPosition(): Promise<PhysicalPosition>;
    /** The whole window's top-left corner, frame included. */
    outerPosition(): Promise<PhysicalPosition>;
    /** The client area's size. */
    innerSize(): Promise<PhysicalSize>;
    /** The whole window's size, frame included. */
    outerSize(): Promise<PhysicalSize>;
    isFullscreen(): Promise<boolean>;
    isMinimized(): Promise<boolean>;
    isMaximized(): Promise<boolean>;
    isFocused(): Promise<boolean>;
    /** Whether the window has its system frame and title bar. */
    isDecorated(): Promise<boolean>;
    isResizable(): Promise<boolean>;
    isMaximizable(): Promise<boolean>;
    isMinimizable(): Promise<boolean>;
    isClosable(): Promise<boolean>;
    isVisible(): Promise<boolean>;
    /** The window's title ("Korvel"). */
    title(): Promise<string>;
    /** The monitor that holds the window, or null. */
    currentMonitor(): Promise<Monitor | null>;
    /** The system's primary monitor, or null. */
    primaryMonitor(): Promise<Monitor | null>;
    /** All monitors, in the system's order. */
    availableMonitors(): Promise<Monitor[]>;
    /** The window's theme ("dark" for the main window at start). */
    theme(): Promise<Theme>;

    // The operations, all refused in this program.
    /** Refused in this program ("window > center"). */
    center(): Promise<never>;
    /** Refused in this program ("window > requestUserAttention"). Null clears a request. */
    requestUserAttention(requestType: UserAttentionType | null): Promise<never>;
    /** Refused in this program ("window > setResizable"). */
    setResizable(resizable: boolean): Promise<never>;
    /** Refused in this program ("window"). */
    setMaximizable(maximizable: boolean): Promise<never>;
    /** Refused in this program ("window"). */
    setMinimizable(minimizable: boolean): Promise<never>;
    /** Refused in this program ("window"). */
    setClosable(closable: boolean): Promise<never>;
    /** Refused in this program ("window > setTitle"). */
    setTitle(title: string): Promise<never>;
    /** Refused in this program ("window > maximize"). */
    maximize(): Promise<never>;
    /** Refused in this program ("window > unmaximize"). */
    unmaximize(): Promise<never>;
    /** Refused in this program ("window > maximize and window > unmaximize"). */
    toggleMaximize(): Promise<never>;
    /** Refused in this program ("window > minimize"). */
    minimize(): Promise<never>;
    /** Refused in this program ("window > unminimize"). */
    unminimize(): Promise<never>;
    /** Refused in this program ("window > show"). */
    show(): Promise<never>;
    /** Refused in this program ("window > hide"). */
    hide(): Promise<never>;
    /** Refused in this program ("window > close"); a page closes its window with the DOM's `window.close()`. */
    close(): Promise<never>;
    /** Refused in this program ("window > setDecorations"). */
    setDecorations(decorations: boolean): Promise<never>;
    /** Refused in this program ("window > setAlwaysOnTop"). */
    setAlwaysOnTop(alwaysOnTop: boolean): Promise<never>;
    /** Refused in this program ("window > setContentProtected"). */
    setContentProtected(contentProtected: boolean): Promise<never>;
    /**
     * Refused in this program ("window > setSize"). A size without a `type` of
     * "Logical" or "Physical" rejects first, in the page, with an `Error` "the
     * `size` argument must be either a LogicalSize or a PhysicalSize instance".
     */
    setSize(size: LogicalSize | PhysicalSize): Promise<never>;
    /** Refused in this program ("window > setMinSize"); null or absent clears. Wrong sizes reject as in `setSize`. */
    setMinSize(size?: LogicalSize | PhysicalSize | null): Promise<never>;
    /** Refused in this program ("window > setMaxSize"); null or absent clears. Wrong sizes reject as in `setSize`. */
    setMaxSize(size?: LogicalSize | PhysicalSize | null): Promise<never>;
    /**
     * Refused in this program ("window > setPosition"). A position without a
     * `type` of "Logical" or "Physical" rejects first, in the page, with an
     * `Error` "the `position` argument must be either a LogicalPosition or a
     * PhysicalPosition instance".
     */
    setPosition(position: LogicalPosition | PhysicalPosition): Promise<never>;
    /** Refused in this program ("window > setFullscreen"). */
    setFullscreen(fullscreen: boolean): Promise<never>;
    /** Refused in this program ("window"). */
    setFocus(): Promise<never>;
    /** Refused in this program ("window > setIcon"). A path, or the image's bytes. */
    setIcon(icon: string | BinaryData): Promise<never>;
    /** Refused in this program ("window > setSkipTaskbar"). */
    setSkipTaskbar(skip: boolean): Promise<never>;
    /** Refused in this program ("window > setCursorGrab"). */
    setCursorGrab(grab: boolean): Promise<never>;
    /** Refused in this program ("window > setCursorVisible"). */
    setCursorVisible(visible: boolean): Promise<never>;
    /** Refused in this program ("window > setCursorIcon"). */
    setCursorIcon(icon: string): Promise<never>;
    /** Refused in this program ("window > setCursorPosition"). Wrong positions reject as in `setPosition`. */
    setCursorPosition(position: LogicalPosition | PhysicalPosition): Promise<never>;
    /** Refused in this program ("window > setIgnoreCursorEvents"). */
    setIgnoreCursorEvents(ignore: boolean): Promise<never>;
    /** Refused in this program ("window > startDragging"). */
    startDragging(): Promise<never>;

    // Window events, each listened to for this window only.
    /** The window's new inner size. */
    onResized(handler: EventCallback<PhysicalSize>): Promise<UnlistenFn>;
    /** The window's new position. */
    onMoved(handler: EventCallback<PhysicalPosition>): Promise<UnlistenFn>;
    /**
     * The user asks to close the window. While this listener exists the close
     * is cancelled; after the handler the function calls `close()` unless the
     * handler called `preventDefault()`, and that call is refused in this
     * program, so the window stays open either way.
     */
    onCloseRequested(handler: (event: CloseRequestedEvent) => void | Promise<void>): Promise<UnlistenFn>;
    /** True when the window gains the focus, false when it loses it. */
    onFocusChanged(handler: EventCallback<boolean>): Promise<UnlistenFn>;
    /** The monitor's new scale factor and the window's size. */
    onScaleChanged(handler: EventCallback<ScaleChangePayload>): Promise<UnlistenFn>;
    /** Never called: the program has no menus. */
    onMenuClicked(handler: EventCallback<string>): Promise<UnlistenFn>;
    /** The system theme changed. */
    onThemeChanged(handler: EventCallback<Theme>): Promise<UnlistenFn>;
    /** Native file drops; never called for the main window, whose drops are ordinary web drag-and-drop. */
    onFileDropEvent(handler: EventCallback<FileDropEvent>): Promise<UnlistenFn>;
  }

  interface WindowManagerConstructor {
    new (label: string): WindowManager;
    readonly prototype: WindowManager;
  }

  /** The settings of a new window (creation is refused in this program). */
  interface WindowOptions {
    /** Only make a handle for an existing window; send nothing. */
    skip?: boolean;
    url?: string;
    title?: string;
    width?: number;
    height?: number;
    [setting: string]: unknown;
  }

  /** A window manager that can also create its window. */
  interface WebviewWindow extends WindowManager {}

  interface WebviewWindowConstructor {
    /**
     * A handle for `label`; unless `options.skip`, asks the shell to create
     * the window. Creation is refused in this program: the handle then emits
     * "korvel://error" with the allowlist text for "window > create".
     */
    new (label: string, options?: WindowOptions): WebviewWindow;
    readonly prototype: WebviewWindow;
    /** The handle of a window known to this page, or null. */
    getByLabel(label: string): WebviewWindow | null;
    /** The first window known to this page that has the focus, or null. */
    getFocusedWindow(): Promise<WebviewWindow | null>;
  }

  interface WindowApi {
    readonly LogicalSize: LogicalSizeConstructor;
    readonly PhysicalSize: PhysicalSizeConstructor;
    readonly LogicalPosition: LogicalPositionConstructor;
    readonly PhysicalPosition: PhysicalPositionConstructor;
    /** The attention request kinds by name. */
    readonly UserAttentionType: UserAttentionTypes;
    readonly CloseRequestedEvent: CloseRequestedEventConstructor;
    readonly WebviewWindowHandle: WebviewWindowHandleConstructor;
    readonly WindowManager: WindowManagerConstructor;
    readonly WebviewWindow: WebviewWindowConstructor;
    /** The handle of this page's window ("main"). */
    readonly appWindow: WebviewWindow;
    /** A handle for this page's window. */
    getCurrent(): WebviewWindow;
    /** A handle for each window this page knows of. */
    getAll(): WebviewWindow[];
    /** The monitor that holds this window, or null. */
    currentMonitor(): Promise<Monitor | null>;
    /** The system's primary monitor, or null. */
    primaryMonitor(): Promise<Monitor | null>;
    /** All monitors, in the system's order. */
    availableMonitors(): Promise<Monitor[]>;
  }
}

interface Window {
  /** The Korvel shell's API object. */
  __KORVEL__: Korvel.Api;
}

/** The Korvel shell's API object (also `window.__KORVEL__`). */
declare var __KORVEL__: Korvel.Api;
