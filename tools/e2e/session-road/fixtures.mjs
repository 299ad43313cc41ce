// What more than one step of the session road gives the host or looks for:
// the one operator the server lists, the host's window titles and texts,
// and the sizes of the files sent each way.

// The one operator the server lists: the customer clicks this card.
export const OPERATOR = { id: '5d1c3e7a-2f4b-4a6c-8d9e-0f1a2b3c4d5e', name: '정하늘', username: 'haneul', state: 'available', grade: 8 };
export const MAIN_TITLE = '벨노르 원격지원 v';
export const REQUEST_BOX = '벨노르 원격지원 요청';
export const FILE_DONE = '파일 전송과 SHA256 확인을 완료했습니다.';
export const FILE_BYTES = 3 * 1024 * 1024;
export const RECEIVE_BYTES = 200000;
